#!/usr/bin/env python3
"""End-to-end test of the Physics tab and the build's garment showcase: runs
corvane-physics-host (the program's App with its renderer, create_app and update_frame, on the
sample game with the WolvenKit stand-in, the Physics tab drawn in a test window over the side
panel) through the end-to-end harness and drives it through its control channel.

Checks: the tab's screenshot shows the group banner, the "Physics" and "Intensity" sections and
the walk note (the built-in walk's, TVL_BUILTIN_WALK being set), each intensity value in its
number box and none on the slider's rail; with the garment scan cached
by the automatic listing, a showcase started on command shows garments one after another with
the scan effect (screenshots of each of five garments once it is on, the host holding the
showcase meanwhile, differ in the preview, and the scan's cyan band shows); while the body walks on the Physics tab, screenshots 0.3 s and three
frames apart differ in the preview, and after leaving the tab the preview matches the standing
picture again.

Usage: physics_tab_e2e.py [path/to/corvane-physics-host]
Screenshots are kept in <build>/e2e-screens/physics_tab_e2e/.
"""
import math
import os
import shutil
import sys
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402
from testkit.e2e.corvane import STANDIN_FILES  # noqa: E402

PROGRAM = "testkit/physics_host/corvane-physics-host"
BANNER = "Female V physics"
WALK_NOTE = "The game's walk could not be loaded, so a built-in walk plays: TVL_BUILTIN_WALK is set"
CYAN = (45, 244, 255)
MUTED = (133, 149, 165)
SETTLE_TIMEOUT = 180.0


def host_instance(program):
    host = e2e.Gallery(name="physics_host", program=program)
    settings = os.path.join(host._folder("settings"), "settings.toml")
    with open(settings, "w", encoding="utf-8") as f:
        f.write(e2e.settings_toml({"check_updates_on_start": False, "mcp_on_start": False}))
    os.chmod(settings, 0o600)
    standin = host._folder("wolvenkit")
    built_dir = os.path.dirname(e2e.built("testkit/wolvenkit/WolvenKit.CLI"))
    for name in STANDIN_FILES:
        shutil.copy2(os.path.join(built_dir, name), os.path.join(standin, name))
    host.env.update(TVL_SETTINGS=settings, CP2077_GAME_DIR=e2e.sample_game(),
                    WOLVENKIT_CLI=os.path.join(standin, STANDIN_FILES[0]), TVL_BUILTIN_WALK="1",
                    TVL_LOG="info,tavrel::showcase=debug,tavrel::app::physics=debug")
    return host


def wait_state(host, predicate, what, timeout=SETTLE_TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        state = host.state()
        if predicate(state):
            return state
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout:g} s: {state}")
        host.call("frames", count=5)
        time.sleep(0.2)


def rows_by_label(host):
    """Rows by (label, role)."""
    return {(r["label"], r["role"]): r for r in host.widgets("main")["widgets"]["rows"] if r["label"] is not None}


def label_row(host, text):
    for row in host.widgets("main")["widgets"]["rows"]:
        if row["role"] == "label" and row.get("value") == text:
            return row
    raise AssertionError(f"no label {text!r}")


def near(colour, target, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour[:3], target))


def count_near(shot, box, target, tolerance=40):
    return sum(1 for c in shot.colours(box) if near(c, target, tolerance))


def teal_pixels(shot, box, step=2):
    """Pixels of the scan's cyan hologram: green and blue well above red."""
    x0, y0, x1, y1 = box
    count = 0
    for y in range(y0, y1, step):
        for x in range(x0, x1, step):
            r, g, b, _ = shot.pixel(x, y)
            count += g - r > 40 and b - r > 40
    return count


def count_bright(shot, box):
    """Pixels of `box` lighter than the dark theme's fills in every channel: text, even dimmed."""
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if min(shot.pixel(x, y)[:3]) > 80)


def differing_pixels(a, b, box, step=2):
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1, step) for x in range(x0, x1, step) if a.pixel(x, y) != b.pixel(x, y))


def check_tab(host):
    rows = rows_by_label(host)
    for label, role in (("Physics", "disclosuretriangle"), ("Intensity", "disclosuretriangle"),
                        ("Enable physics", "checkbox"), ("Enable for Wardrobe", "checkbox"),
                        ("Breasts", "slider"), ("Glutes", "slider"), ("Wardrobe", "slider")):
        assert (label, role) in rows, (label, role, sorted(rows))
    banner, note = label_row(host, BANNER), label_row(host, WALK_NOTE)
    _, shot = host.screenshot("main", "physics_tab")
    ppp = host.widgets("main")["widgets"]["pixels_per_point"]
    # The banner's heading is cyan, the section headers too; the walk note is in the muted colour.
    assert count_near(shot, e2e.widget_box(banner, ppp, shot), CYAN) > 0, "the banner's heading is not drawn"
    assert count_near(shot, e2e.widget_box(rows[("Physics", "disclosuretriangle")], ppp, shot), CYAN) > 0, "the Physics header is not drawn"
    assert count_near(shot, e2e.widget_box(rows[("Intensity", "disclosuretriangle")], ppp, shot), CYAN) > 0, "the Intensity header is not drawn"
    assert count_near(shot, e2e.widget_box(note, ppp, shot), MUTED, 30) > 0, "the walk note is not drawn"
    assert banner["rect"][1] < rows[("Physics", "disclosuretriangle")]["rect"][1] < note["rect"][1] < rows[("Intensity", "disclosuretriangle")]["rect"][1]
    # The intensity rows' rails carry no value text: it reads in the number box beside each
    # (the handle stands in the middle at 1, so both sides of it are checked).
    for label in ("Breasts", "Glutes", "Wardrobe"):
        x0, y0, x1, y1 = e2e.widget_box(rows[(label, "slider")], ppp, shot)
        width = x1 - x0
        for side in ((x0 + 2, y0 + 2, x0 + width * 2 // 5, y1 - 2), (x1 - width * 2 // 5, y0 + 2, x1 - 2, y1 - 2)):
            assert count_bright(shot, side) == 0, f"text on the {label} rail"
        assert count_bright(shot, e2e.widget_box(rows[(label, "spinbutton")], ppp, shot)) > 0, f"no {label} value"
    print("physics tab: banner, both sections and the walk note shown; the values in the number boxes alone")
    return ppp


def check_showcase(host, ppp):
    # On the Body tab the body stands still, so only the garments change the preview.
    host.call("side_tab", tab="body")
    wait_state(host, lambda s: s["walk_weight"] == 0 and not s["garment_changing"], "standing body", 60)
    host.call("frames", count=3)
    _, before = host.screenshot("main", "showcase_before")
    box = e2e.canvas_preview_box(host, before, ppp)
    start = len(host.log_records())
    # In step mode the host holds the showcase after each garment it puts on, so each
    # screenshot shows a garment settled, never the next one's scan begun over it.
    host.call("showcase", step=True)
    count = host.wait_for_log(r"^showcase: \d+ garments to try on$", timeout=300, start=start)
    garments = int(count["message"].split()[1])
    assert garments > 0, count
    # One screenshot as each of the next five garments has been put on (the host counts them)
    # and its scan has ended, so the preview is compared across garment changes, however slowly
    # the machine refits and draws them (a loaded machine's first frame of a scan shows none).
    shots, cyan = [], []
    shown = host.state()["showcase_garments"]
    for i in range(5):
        shown = wait_state(host, lambda s, seen=shown: s["showcase_garments"] > seen and not s["garment_changing"],
                           f"garment {i + 1} of the showcase", SETTLE_TIMEOUT)["showcase_garments"]
        _, shot = host.screenshot("main", f"showcase_{i}")
        shots.append(shot)
        cyan.append(teal_pixels(shot, box) - teal_pixels(before, box))
        host.call("showcase_next")
    host.call("showcase_step", step=False)
    # the scan band shows while a garment is put on: more screenshots until one catches it
    deadline = time.monotonic() + SETTLE_TIMEOUT
    while max(cyan) <= 100 and time.monotonic() < deadline:
        _, shot = host.screenshot("main", f"showcase_scan_{len(cyan)}")
        cyan.append(teal_pixels(shot, box) - teal_pixels(before, box))
    assert max(cyan) > 100, f"no scan band in the preview: {cyan}"
    changes = [differing_pixels(shots[i], shots[i + 1], box) for i in range(len(shots) - 1)]
    # The sample game's twin skirts are one mesh in two folders: when they come one after the
    # other the picture stays the same, so one unchanged step is allowed.
    assert sorted(changes)[1] > 100, f"the preview did not change from one garment to the next: {changes}"
    print(f"showcase: {garments} garments; cyan pixels over the still picture {cyan}; changed pixels between garments {changes}")
    host.call("stop_showcase")
    assert not host.state()["showcase"]
    host.call("side_tab", tab="physics")


def phase_step(start, now):
    """How far the walk's phase (radians, wrapped into one cycle) went from `start` to `now`."""
    return (now - start) % (2 * math.pi)


def check_walk(host, ppp):
    """The body walks on the Physics tab and stands as before once the tab is left."""
    host.call("side_tab", tab="body")
    # the showcase's last garment fades out first
    wait_state(host, lambda s: s["walk_weight"] == 0 and not s["garment_changing"], "standing body without a garment", 60)
    host.call("frames", count=3)
    _, standing = host.screenshot("main", "standing")
    box = e2e.canvas_preview_box(host, standing, ppp)
    host.call("side_tab", tab="physics")
    wait_state(host, lambda s: s["walk_weight"] > 0.999, "walk faded in", 60)
    _, a = host.screenshot("main", "walking_a")
    # a step of the walk later (a third of a radian of its cycle), counted by the walk's own
    # phase, however slowly frames come
    start = host.state()["walk_phase"]
    wait_state(host, lambda s: phase_step(start, s["walk_phase"]) > 0.33, "the walk's phase advanced", 60)
    host.call("frames", count=3)
    _, b = host.screenshot("main", "walking_b")
    moved = differing_pixels(a, b, box)
    assert moved > 100, f"the walking body did not move over a step of its walk ({moved} pixels)"
    host.call("side_tab", tab="body")
    wait_state(host, lambda s: s["walk_weight"] == 0 and not s["garment_changing"], "walk faded out", 60)
    host.call("frames", count=3)
    _, again = host.screenshot("main", "standing_again")
    left = differing_pixels(standing, again, box, step=1)
    assert left == 0, f"the body does not stand as before ({left} pixels differ)"
    host.call("side_tab", tab="physics")
    print(f"walk: {moved} pixels moved over a step of the walk; back at rest after leaving the tab")


def main():
    program = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else PROGRAM
    with host_instance(program) as host:
        state = wait_state(host, lambda s: s["loaded"] and not s["busy"] and s["garments"] > 0 and not s["listing"],
                           "loaded body with its garments listed")
        print(f"loaded {state['loaded']} with {state['garments']} garments")
        ppp = check_tab(host)
        check_showcase(host, ppp)
        check_walk(host, ppp)
        assert host.quit() == 0
    print("physics tab and showcase: ok")


if __name__ == "__main__":
    main()
