#!/usr/bin/env python3
"""End-to-end test of the main window's side panel in the real window: runs corvane-app-host
(the program's App with its renderer, create_app and update_frame drawing the whole main
window) on a private copy of the sample game with its mods and the WolvenKit stand-in, no body
loaded at start, through the end-to-end harness, and drives it through its control channel as
a user's pointer and keys would.

Checks: the idle window with the caption strip's Close, Maximize and Minimize and the header's
three chips among its widgets; female V's plain body chosen in the `body` combo box; one slider
of the Body tab dragged: the selector reads "· modified" and the body is ticked for the build;
each side tab clicked in turn shows its contents (Wardrobe: its group banner and list of
included garments, where Refit wardrobe is switched off for the deploy below; Physics: its group
banner and the Physics and Intensity sections; Inspector: its sections; Body: the slider-set row
and the sliders); "Build" opens the Build pane over the side panel (tabs, tab bar and build bar
gone) and Escape closes it; DEPLOY MOD with the stand-in's pack slowed and held and no mod in
the way: the status line shows the busy text in cyan and the banner reads DEPLOYING across the
preview (screenshot mid-build); then "Deployed ..." with "(Completed in ...)" and the archive in
archive/pc/mod.

Usage: side_panel_host_e2e.py [path/to/corvane-app-host]
Screenshots are kept in <build>/e2e-screens/side_panel_host_e2e/.
"""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

FEMALE = "Player body (feminine)"
CYAN = (45, 244, 255)
# The sample game's body mod, in the way of a body deploy (testkit/lib/sample_game_mods.cpp).
BODY_MOD = ("archive/pc/mod/curvy_body.archive", "archive/pc/mod/curvy_body.xl")
MOD_ARCHIVE = "archive/pc/mod/corvane-mod.archive"
PACK_SLEEP_MS = 1500
TABS = ("Body", "Wardrobe", "Physics", "Inspector")


# [SECTION] helpers

def share_near(shot, box, target, step=1):
    colours = list(shot.colours(box, step))
    return sum(1 for c in colours if e2e.near(c, target)) / max(len(colours), 1)


def pack_started(host):
    """Whether the stand-in's call log holds a pack run; a line it is still writing is skipped."""
    try:
        with open(os.path.join(host.wolvenkit_dir, e2e.corvane.CALL_LOG), encoding="utf-8") as f:
            lines = [line for line in f if line.endswith("\n")]
    except FileNotFoundError:
        return False
    return any(json.loads(line)["args"][:1] == ["pack"] for line in lines)


def combos(host):
    """The main window's two combo boxes, left to right: the body selector (toolkit id `body`)
    in the central pane and the slider-set selector (`config`) in the Body tab; each is known by
    its place, as neither shows a label."""
    return sorted((r for r in host.rows() if r["role"] == "combobox"), key=lambda r: r["rect"][0])


def body_combo(host):
    return combos(host)[0]


def build_groups(host):
    return host.get_state()["output"]["build"]["groups"]


# [SECTION] the checks

def check_idle(host):
    host.wait_state(lambda s: s["busy"] is None and s["frames"] > 5, "the idle window")
    host.away()
    host.screenshot("main", "idle")
    # the caption strip's buttons and the header's three chips, by their accessible names
    rows = host.rows()
    for caption in ("Close", "Maximize", "Minimize"):
        assert host.row(caption, "button")["enabled"], caption
    chips = [r["label"] for r in rows if r["role"] == "button" and r["label"]
             and r["label"].startswith(("GAME [", "PHANTOM LIBERTY [", "WOLVENKIT ["))]
    assert len(chips) == 3, chips
    print(f"chrome: Close, Maximize, Minimize; chips {chips}")
    for tab in TABS:
        assert host.row(tab, "tab")["enabled"], tab
    assert host.row("Build", "button")["enabled"]
    assert [c["value"] for c in combos(host)] == ["Select a body", "None"], combos(host)
    print("idle: the body selector, the four side tabs with the Body tab's slider-set row, the build bar")


def check_choose_body(host):
    combo = body_combo(host)
    assert combo["value"] == "Select a body" and combo["enabled"], combo
    host.click("main", combo)
    host.call("frames", count=3)
    host.click("main", host.row(FEMALE, "listitem"))
    state = host.wait_state(lambda s: s["loaded"] == FEMALE and s["busy"] is None and s["garments"] > 0
                            and not s["listing"], "female V loaded with her garments listed")
    assert body_combo(host)["value"] == FEMALE, body_combo(host)
    print(f"body combo: {state['loaded']} loaded, {state['garments']} garments")


def check_move_slider(host):
    assert build_groups(host) == [], build_groups(host)
    sliders = [r for r in host.rows() if r["role"] == "slider" and r["enabled"]]
    assert sliders, [r["label"] for r in host.rows()]
    slider = sliders[0]
    before = slider["number"]
    x0, y0, x1, y1 = slider["rect"]
    # from the slider's left quarter to its right quarter
    host.call("drag", window="main", x=x0 + (x1 - x0) * 0.25, y=(y0 + y1) / 2, dx=(x1 - x0) * 0.5, dy=0, steps=4)
    host.call("frames", count=3)
    moved = next(r for r in host.rows() if r["id"] == slider["id"])
    assert moved["number"] != before, (before, moved)
    selector = body_combo(host)
    assert selector["value"] == f"{FEMALE} · modified", selector
    assert build_groups(host) == ["female_v"], build_groups(host)
    host.away()
    host.screenshot("main", "body_tab_sliders")
    print(f"slider {slider['label']!r}: {before} -> {moved['number']}; selector {selector['value']!r}; ticked")


def check_tabs(host):
    host.click("main", host.row("Wardrobe", "tab"))
    host.call("frames", count=3)
    labels = host.labels()
    assert "Female V wardrobe" in labels, labels
    included = [t for t in labels if t.endswith(" included")]
    garments = [r for r in host.rows() if r["role"] == "listitem"]
    assert included and garments, (labels, [r["label"] for r in host.rows()])
    host.away()
    host.screenshot("main", "wardrobe_tab")
    print(f"wardrobe tab: {included[0]}, {len(garments)} rows shown")
    # the stand-in's garments cannot all be refit, and a build that leaves a part out reports
    # it as a failure: the deploy below builds the body alone
    refit = host.row("Refit wardrobe", "checkbox")
    assert refit["toggled"], refit
    host.click("main", refit)
    host.call("frames", count=2)
    assert not host.row("Refit wardrobe", "checkbox")["toggled"]

    host.click("main", host.row("Physics", "tab"))
    host.call("frames", count=3)
    assert "Female V physics" in host.labels(), host.labels()
    for section in ("Physics", "Intensity"):
        assert host.row(section, "disclosuretriangle")["toggled"], section
    assert not [r for r in host.rows() if r["role"] == "listitem"], "the Wardrobe's rows outlive its tab"
    host.away()
    host.screenshot("main", "physics_tab")
    print("physics tab: the group banner and both sections")

    host.click("main", host.row("Inspector", "tab"))
    host.call("frames", count=3)
    sections = [r["label"] for r in host.rows() if r["role"] == "disclosuretriangle"]
    assert len(sections) == 3, sections
    print(f"inspector tab: {sections}")

    host.click("main", host.row("Body", "tab"))
    host.call("frames", count=3)
    selectors = combos(host)
    assert len(selectors) == 2 and selectors[1]["value"] == e2e.SAMPLE_SLIDER_SET_NAME, selectors
    assert [r for r in host.rows() if r["role"] == "slider"]
    assert host.state()["side_tab"] == "body"


def check_pane_and_escape(host):
    host.click("main", host.row("Build", "button"))
    host.wait_state(lambda s: e2e.pane_settled(s, True), "the pane opened")
    host.away()
    host.screenshot("main", "build_pane_open")
    for tab in TABS:
        assert not host.rows_labelled(tab, "tab"), f"the {tab} tab is drawn under the pane"
    assert not host.rows_labelled("Build", "button"), "the build bar is drawn under the pane"
    assert host.row("Close build pane", "button")["enabled"]
    host.call("key", window="main", combo="Escape")
    host.wait_state(lambda s: e2e.pane_settled(s, False), "the pane closed by Escape")
    assert host.row("Body", "tab") and host.row("Build", "button")
    print("build pane: covers the side panel; Escape closes it")


def check_deploy(host, game):
    host.click("main", host.row("Build", "button"))
    host.wait_state(lambda s: e2e.pane_settled(s, True), "the pane opened")
    deploy = host.row("Deploy Mod", "button")
    assert deploy["enabled"], deploy
    gate = os.path.join(host.wolvenkit_dir, "hold.gate")
    with open(gate, "w", encoding="utf-8"):
        pass
    host.write_wolvenkit_control({"rules": [{"command": "pack", "sleep_ms": PACK_SLEEP_MS, "hold_while": gate}]})
    try:
        host.click("main", deploy)
        # held at the pack: wait until the App's busy text has followed the stand-in there too
        host.wait_state(lambda s: pack_started(host) and (s["busy"] or "").startswith("Packing"), "the pack run")
        state = host.state()
        assert state["busy"] is not None and state["banner"] is not None, state
        host.away()
        _, shot = host.screenshot("main", "deploying")
        ppp = host.widgets("main")["widgets"]["pixels_per_point"]
        # the status line at the window's foot: the busy text in cyan
        busy = [r for r in host.rows() if r["role"] == "label" and r["value"] == f"> {state['busy']}"]
        assert busy, [r["value"] for r in host.rows() if r["role"] == "label"]
        line = max(busy, key=lambda r: r["rect"][1])
        cyan = share_near(shot, e2e.widget_box(line, ppp, shot), CYAN)
        band = e2e.yellowish(shot, e2e.band_box(e2e.canvas_preview_box(host, shot, ppp)))
        print(f"mid-build: busy {state['busy']!r}, {cyan:.0%} of its line cyan; banner band {band:.0%} yellow")
        assert cyan > 0.03, f"the busy text is not cyan ({cyan:.0%} of its box)"
        assert band > 0.6, f"no DEPLOYING banner across the preview ({band:.0%} of its band yellow)"
    finally:
        host.release_wolvenkit()
    state = host.wait_idle()
    archive = os.path.join(game, MOD_ARCHIVE)
    assert state["status"].startswith(f"Deployed {archive}"), state["status"]
    assert os.path.isfile(archive), f"no {archive}: {state['status']}"
    timing = [t for t in host.labels() if t.startswith("(Completed in ")]
    assert timing, host.labels()
    print(f"deployed: {state['status']!r} {timing[0]}")
    host.call("key", window="main", combo="Escape")
    host.wait_state(lambda s: e2e.pane_settled(s, False), "the pane closed by Escape after the build")


def main():
    program = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else e2e.app_host.PROGRAM
    with tempfile.TemporaryDirectory(prefix="side_panel_host_e2e-") as folder:
        game = e2e.private_game(os.path.join(folder, "game"), mods=True)
        # no mod in the way of the deploy: the sample body mod is taken out of the private copy
        for path in BODY_MOD:
            os.remove(os.path.join(game, path))
        # the game's own archives are the shared game's: its warm cache serves them (what the
        # cache keeps of mods is keyed by the mods, so the body mod's absence is seen)
        with e2e.AppHost(game, configs=e2e.sample_slider_sets(mods=True), program=program,
                         settings={"on_start": "nothing"}, warm=True) as host:
            check_idle(host)
            check_choose_body(host)
            check_move_slider(host)
            check_tabs(host)
            check_pane_and_escape(host)
            check_deploy(host, game)
            assert host.quit() == 0
    print("side panel: ok")


if __name__ == "__main__":
    main()
