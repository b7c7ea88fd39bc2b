#!/usr/bin/env python3
"""The Settings window on the real frame loop: corvane-app-host (the program's App, create_app
and update_frame on the real GUI host) with private HOME, XDG folders and settings file and no
game or CLI in its environment (its cache starts as the sample game's warm one), driven through
its control channel with synthetic input.

General: the window opens by itself; the sample game and the WolvenKit stand-in are linked by
typing their paths into the two rows and leaving each with Tab. Display: a drag of the UI scale
slider to 150 changes the zoom once, at its end (pixels per point and screenshot size grow), and
a double-click puts it back to 100; High contrast turns secondary text to (200, 212, 222) and
Colour-blind turns INVALID orange. Advanced: the cache size shows; CLEAR CACHE keeps `imported`
and `imported_garments`, says "Cache cleared (…)" and loads the body again (its export held
while it is checked); ticking Debug logging writes "log level debug" at once; OPEN LOGS runs
a recording xdg-open on the log folder; RESTORE of a backup of three moved files puts them back,
reports "Restored 3 file(s) from …" and its row goes. The agent server, its port held by another socket
from the start: "Could not start: …" with the port in the log and Enable unticked; with the
port free, Enable starts it; NEW TOKEN stores a new token (mode 0600) and restarts it, the old
token refused with 401 and the new one served; COPY puts the full client command on the
clipboard (read back with xclip). Screenshots of the three tabs are kept in
<build>/e2e-screens/settings_host_e2e/.
"""
import json
import os
import re
import socket
import stat
import subprocess
import sys
import time
import tomllib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

WINDOW = "settings"
LOAD_TIMEOUT = 600.0
SECONDARY_HIGH_CONTRAST = (200, 212, 222)
# INVALID's red, and the orange that stands for it with colour-blind colours
INVALID_RED = (255, 69, 90)
INVALID_ORANGE_MIN_RED, INVALID_ORANGE_MIN_GREEN = 200, 100


# [SECTION] helpers

def row(host, label, role=None):
    """The one row of the Settings window with this label (any letter case)."""
    rows = [r for r in host.rows(WINDOW)
            if r["label"] is not None and r["label"].lower() == label.lower() and (role is None or r["role"] == role)]
    assert len(rows) == 1, f"{len(rows)} rows labelled {label!r} ({role}): {[(r['label'], r['role']) for r in host.rows(WINDOW)]}"
    return rows[0]


def label_row(host, text):
    """The label row showing `text`."""
    rows = [r for r in host.rows(WINDOW) if r["role"] == "label" and r["value"] == text]
    assert len(rows) == 1, f"{len(rows)} labels {text!r}: {host.labels(WINDOW)}"
    return rows[0]


def frames(host, count=3):
    host.call("frames", count=count, window=WINDOW)


def away(host):
    """The pointer off every widget, so no hover text covers a screenshot."""
    host.call("move", window=WINDOW, x=4, y=300)
    frames(host)


def open_tab(host, name):
    host.click(WINDOW, row(host, name, "tab"))
    frames(host)
    assert row(host, name, "tab")["toggled"] is True, name


def settings_file(host):
    with open(host.settings_path, "rb") as f:
        return tomllib.load(f)


def wait_for(host, predicate, what, timeout=LOAD_TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        assert time.monotonic() < deadline, f"no {what} within {timeout:g} s: {host.state()}"
        frames(host)
        time.sleep(0.1)


def near(colour, target, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(colour[:3], target))


def box_colours(shot, rect, pixels_per_point):
    left, top, right, bottom = (round(v * pixels_per_point) for v in rect)
    return [shot.pixel(x, y) for y in range(top, min(bottom, shot.height)) for x in range(left, min(right, shot.width))]


# [SECTION] General: linking through the rows

def type_path(host, field, text):
    """Clicks the field, types `text` over what it holds and leaves it with Tab."""
    host.click(WINDOW, row(host, field, "textinput"))
    host.call("key", window=WINDOW, combo="Ctrl+A")
    host.call("type_keys", window=WINDOW, text=text)
    frames(host)
    assert row(host, field, "textinput")["value"] == text, row(host, field, "textinput")
    host.call("key", window=WINDOW, combo="Tab")
    frames(host)


def badge(host, index):
    """The text of the index-th badge (VALID or INVALID) shown in the rows, top first."""
    badges = [r["value"] for r in host.rows(WINDOW) if r["role"] == "label" and r["value"] in ("VALID", "INVALID")]
    return badges[index] if index < len(badges) else None


def check_link_rows(host, game):
    host.wait_state(lambda s: WINDOW in s["windows"], "the Settings window opened by itself")
    frames(host)
    assert row(host, "General", "tab")["toggled"] is True
    assert "Link the game folder and WolvenKit CLI to load real bodies." in host.labels(WINDOW)
    host.screenshot(WINDOW, "general_unlinked", pixels=False)

    type_path(host, "Game folder", game)
    state = host.wait_state(lambda s: s["status"].startswith("Using game at "), "the game linked")
    print(f"game row: {state['status']}")
    assert settings_file(host).get("game_dir") == game, settings_file(host)

    type_path(host, "WolvenKit CLI", host.wolvenkit_exe)
    wait_for(host, lambda: settings_file(host).get("wolvenkit_cli") == host.wolvenkit_exe, "the CLI stored")
    state = host.wait_state(lambda s: s["loaded"] is not None and s["busy"] is None and not s["listing"],
                            "the start body loaded", LOAD_TIMEOUT)
    snapshot = host.get_state()
    assert snapshot["game"] == game and snapshot["wolvenkit_cli"] == host.wolvenkit_exe, \
        (snapshot["game"], snapshot["wolvenkit_cli"])
    frames(host)
    assert badge(host, 0) == "VALID" and badge(host, 1) == "VALID", [badge(host, 0), badge(host, 1)]
    assert "Link the game folder and WolvenKit CLI to load real bodies." not in host.labels(WINDOW)
    away(host)
    host.screenshot(WINDOW, "general", pixels=False)
    print(f"linked through the rows; loaded {state['loaded']}")


# [SECTION] Display

def slider_x(slider, percent):
    """Where on the slider a press takes `percent`: its value's share of the track, the
    track being the slider's frame less the grab's half width at each end."""
    left, _, right, _ = slider["rect"]
    low, high = slider["range"]
    grab = 5.0  # about half the grab's width, the margin at each end the handle's centre cannot reach
    return left + grab + (right - left - 2 * grab) * (percent - low) / (high - low)


def check_ui_scale(host):
    open_tab(host, "Display")
    slider = row(host, "UI scale", "slider")
    assert slider["number"] == 100 and slider["range"] == [75, 200], slider
    watch = host.call("zoom_watch")
    before = host.widgets(WINDOW)["widgets"]
    _, small = host.screenshot(WINDOW, "display_100", pixels=False)
    assert before["pixels_per_point"] == 1.0 and watch["zoom"] == 1.0, (before["pixels_per_point"], watch)
    x, y = slider["center"]
    # a drag over many positions: the scale changes at its end only
    host.call("drag", window=WINDOW, x=x, y=y, dx=slider_x(slider, 150) - x, dy=0, steps=12)
    frames(host, 4)
    after = host.call("zoom_watch")
    assert after["zoom"] == 1.5 and after["changes"] == watch["changes"] + 1, (watch, after)
    assert settings_file(host)["ui_scale"] == 1.5, settings_file(host)
    widgets = host.widgets(WINDOW)["widgets"]
    assert widgets["pixels_per_point"] == 1.5, widgets["pixels_per_point"]
    away(host)
    _, big = host.screenshot(WINDOW, "display_150", pixels=False)
    assert big.width > small.width and big.height > small.height, (small.size, big.size)
    print(f"UI scale 150: zoom {watch['zoom']} -> {after['zoom']} in one change; screenshot {small.size} -> {big.size}")

    # a double-click on the handle (where a single press keeps 150) puts it back to 100
    host.call("double_click_time", seconds=600)
    try:
        slider = row(host, "UI scale", "slider")
        assert slider["number"] == 150, slider
        x, y = slider_x(slider, 150), slider["center"][1]
        host.call("click", window=WINDOW, x=x, y=y)
        host.call("click", window=WINDOW, x=x, y=y)
        frames(host, 4)
    finally:
        host.call("double_click_time")
    wait_for(host, lambda: host.call("zoom_watch")["zoom"] == 1.0, "the scale reset to 100", 120)
    assert settings_file(host)["ui_scale"] == 1.0, settings_file(host)
    frames(host, 4)
    assert row(host, "UI scale", "slider")["number"] == 100
    assert host.widgets(WINDOW)["widgets"]["pixels_per_point"] == 1.0
    print("UI scale: double-click back to 100")


def check_switches(host):
    """High contrast: the secondary text (the On start row's label, on General) in its light
    grey. Colour-blind: INVALID in orange, shown while the CLI field holds a wrong path (the path
    is put back before the field is left)."""
    open_tab(host, "Display")
    host.click(WINDOW, row(host, "High contrast", "checkbox"))
    frames(host)
    assert settings_file(host)["high_contrast"] is True
    host.click(WINDOW, row(host, "Colour-blind friendly status colours", "checkbox"))
    frames(host)
    assert settings_file(host)["colorblind"] is True
    away(host)
    host.screenshot(WINDOW, "display", pixels=False)

    open_tab(host, "General")
    away(host)
    _, shot = host.screenshot(WINDOW, "general_high_contrast")
    colours = box_colours(shot, label_row(host, "On start, open")["rect"], 1.0)
    light = sum(1 for c in colours if near(c, SECONDARY_HIGH_CONTRAST, 2))
    assert light > 10, f"{light} pixels of the On start label in {SECONDARY_HIGH_CONTRAST}"

    field = row(host, "WolvenKit CLI", "textinput")
    host.click(WINDOW, field)
    host.call("key", window=WINDOW, combo="End")
    host.call("type_keys", window=WINDOW, text="x")
    frames(host)
    assert badge(host, 1) == "INVALID", [badge(host, 0), badge(host, 1)]
    away(host)
    _, shot = host.screenshot(WINDOW, "invalid_colourblind")
    invalid = label_row(host, "INVALID")
    colours = box_colours(shot, invalid["rect"], 1.0)
    orange = sum(1 for c in colours if c[0] >= INVALID_ORANGE_MIN_RED and INVALID_ORANGE_MIN_GREEN <= c[1] < c[0]
                 and c[2] < 80)
    red = sum(1 for c in colours if near(c, INVALID_RED, 30))
    assert orange > 5 and red == 0, f"INVALID shows {orange} orange and {red} red pixels"
    # the linked path back, then leaving the field changes nothing
    host.click(WINDOW, row(host, "WolvenKit CLI", "textinput"))
    host.call("key", window=WINDOW, combo="End")
    host.call("key", window=WINDOW, combo="Backspace")
    host.call("key", window=WINDOW, combo="Tab")
    frames(host)
    assert badge(host, 1) == "VALID" and host.get_state()["wolvenkit_cli"] == host.wolvenkit_exe
    print(f"high contrast: {light} light-grey label pixels; colour-blind INVALID: {orange} orange pixels")


# [SECTION] Advanced

def recording_xdg_open(folder):
    """A folder with an `xdg-open` that only appends its arguments to calls.log."""
    os.makedirs(folder)
    log = os.path.join(folder, "calls.log")
    path = os.path.join(folder, "xdg-open")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done >> "{log}"\nexit 0\n')
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return log


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def exports(host):
    return sum(1 for call in host.wolvenkit_calls() if call["args"][:1] == ["export"])


def cache_files(cache):
    return sorted(os.path.relpath(os.path.join(folder, name), cache)
                  for folder, _, names in os.walk(cache) for name in names)


def check_clear_cache(host):
    cache = os.path.join(host.data_home, "tavrel", "cache")
    kept = [os.path.join(cache, "imported", "body", "kept.txt"), os.path.join(cache, "imported_garments", "kept.txt")]
    for path in kept:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("kept")
    # the size is measured once per opening: the window opened before the body loaded
    host.call("window", window=WINDOW, open=False)
    host.wait_state(lambda s: WINDOW not in s["windows"], "the Settings window closed")
    host.call("window", window=WINDOW, open=True)
    host.wait_state(lambda s: WINDOW in s["windows"], "the Settings window opened again")
    frames(host)
    open_tab(host, "Advanced")
    size = [text for text in host.labels(WINDOW) if text.endswith("  (extracted bodies, garment scans, builds)")]
    assert len(size) == 1 and re.fullmatch(r"\d[\d,]*\.\d MB", size[0].split("  ")[0]), host.labels(WINDOW)
    assert size[0] != "0.0 MB  (extracted bodies, garment scans, builds)", size
    away(host)
    host.screenshot(WINDOW, "advanced", pixels=False)
    before = cache_files(cache)
    loaded = host.state()["loaded"]
    exported = exports(host)
    host.hold_wolvenkit(command="export")
    try:
        host.click(WINDOW, row(host, "CLEAR CACHE", "button"))
        frames(host)
        wait_for(host, lambda: exports(host) > exported, "the body's export again")
        state = host.state()
        assert state["busy"] is not None and state["status"].startswith("Cache cleared ("), state
        assert not row(host, "CLEAR CACHE", "button")["enabled"], "CLEAR CACHE is enabled while the body loads"
        left = cache_files(cache)
        assert all(os.path.isfile(path) for path in kept), left
        assert len(left) < len(before), (len(before), len(left))
    finally:
        host.release_wolvenkit()
    state = host.wait_state(lambda s: s["busy"] is None and s["loaded"] == loaded and not s["listing"],
                            "the body loaded again", LOAD_TIMEOUT)
    loads = [r["message"] for r in host.log_records() if r["message"].startswith("Cache cleared (")]
    assert len(loads) == 1, loads
    print(f"cache: {size[0]}; {loads[0]}; {len(before)} files -> {len(left)} while reloading; {loaded} loaded again")


def check_restore(host):
    """A backup of three files moved aside (to places in a scratch folder, so the shared sample
    game is never written)."""
    backup = os.path.join(host.data_home, "tavrel", "data", "moved_mods", "1765843200")
    places = os.path.join(host.root, "mods_place")
    moved = []
    for index, name in enumerate(("a.archive", "b.archive", "c.xl")):
        stored = os.path.join(backup, "archive", "pc", "mod", name)
        os.makedirs(os.path.dirname(stored), exist_ok=True)
        with open(stored, "w", encoding="utf-8") as f:
            f.write(f"mod {index}")
        moved.append({"from": os.path.join(places, "archive", "pc", "mod", name), "to": stored})
    with open(os.path.join(backup, "restore.json"), "w", encoding="utf-8") as f:
        json.dump(moved, f, indent=2)
    open_tab(host, "Advanced")
    wait_for(host, lambda: backup in host.labels(WINDOW), "the backup's row", 120)
    host.click(WINDOW, row(host, "RESTORE", "button"))
    frames(host)
    state = host.state()
    assert state["status"] == f"Restored 3 file(s) from {backup}", state["status"]
    assert all(os.path.isfile(entry["from"]) for entry in moved), moved
    assert backup not in host.labels(WINDOW), host.labels(WINDOW)
    assert not [r for r in host.rows(WINDOW) if r["label"] and r["label"].lower() == "restore"]
    print(f"RESTORE: {state['status']}")


def check_logs(host, xdg_log):
    open_tab(host, "Advanced")
    assert "log level debug" not in host.log_text()
    host.click(WINDOW, row(host, "Debug logging", "checkbox"))
    frames(host)
    assert settings_file(host)["debug_logging"] is True
    records = [r for r in host.log_records() if r["message"] == "log level debug"]
    assert len(records) == 1, [r["message"] for r in host.log_records()][-5:]
    host.click(WINDOW, row(host, "OPEN LOGS", "button"))
    log_folder = os.path.dirname(host.log_path())
    wait_for(host, lambda: read_lines(xdg_log), "an xdg-open run", 120)
    assert read_lines(xdg_log) == [log_folder], read_lines(xdg_log)
    print(f"debug logging on at once; OPEN LOGS ran xdg-open {log_folder}")


# [SECTION] the agent server

def check_agent_server(host, port, held):
    open_tab(host, "Advanced")
    failed = [text for text in host.labels(WINDOW) if text.startswith("Could not start: ")]
    assert len(failed) == 1, host.labels(WINDOW)
    assert row(host, "Enable", "checkbox")["toggled"] is False
    assert any(str(port) in r["message"] for r in host.log_records() if r["level"] in ("ERROR", "WARN", "WARNING")), \
        "no log line with the port"
    held.close()
    host.click(WINDOW, row(host, "Enable", "checkbox"))
    wait_for(host, lambda: any(t.startswith("Listening on ") for t in host.labels(WINDOW)), "the server listening", 120)
    old = settings_file(host)["mcp_token"]
    e2e.McpClient(port, old).initialize()
    away(host)
    host.screenshot(WINDOW, "advanced_mcp", pixels=False)

    host.click(WINDOW, row(host, "NEW TOKEN", "button"))
    wait_for(host, lambda: settings_file(host)["mcp_token"] != old, "a new token stored", 120)
    new = settings_file(host)["mcp_token"]
    assert stat.S_IMODE(os.stat(host.settings_path).st_mode) == 0o600
    wait_for(host, lambda: any(t.startswith("Listening on ") for t in host.labels(WINDOW)), "the server listening", 120)
    try:
        e2e.McpClient(port, old).initialize()
        raise AssertionError("the old token was served")
    except e2e.HttpRefusal as refusal:
        assert refusal.status == 401, refusal
    e2e.McpClient(port, new).initialize()
    assert new not in host.log_text(), "the token is in the log"

    host.click(WINDOW, row(host, "COPY", "button"))
    frames(host)
    expected = (f"claude mcp add --transport http corvane http://127.0.0.1:{port}/mcp "
                f"--header \"Authorization: Bearer {new}\"")
    xclip = e2e.require_program("xclip")

    def clipboard():
        done = subprocess.run([xclip, "-o", "-selection", "clipboard"], env=host.env, capture_output=True,
                              text=True, timeout=30)
        return done.stdout if done.returncode == 0 else None
    wait_for(host, lambda: clipboard() == expected, "the command on the clipboard", 120)
    print(f"agent server: {failed[0]}; new token served, old refused; COPY: the full command")


def main():
    game = e2e.sample_game(ep1=True)
    port, port_lock = e2e.corvane.reserve_port()
    held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    held.bind(("127.0.0.1", port))
    held.listen(1)
    # the game is linked later by typing its path: the cache starts as that game's warm one
    host = e2e.AppHost(None, link_cli=False, configs=e2e.sample_slider_sets(), warm=game,
                       settings={"mcp_on_start": True, "mcp_port": port, "mcp_token": "e2e-old-token-0123456789"})
    bin_dir = os.path.join(host.root, "bin")
    xdg_log = recording_xdg_open(bin_dir)
    host.env["PATH"] = bin_dir + os.pathsep + host.env.get("PATH", "")
    with host:
        check_link_rows(host, game)
        check_ui_scale(host)
        check_switches(host)
        check_clear_cache(host)
        check_restore(host)
        check_logs(host, xdg_log)
        check_agent_server(host, port, held)
        assert host.quit() == 0
    held.close()
    os.close(port_lock)
    print("settings on the frame loop: ok")


if __name__ == "__main__":
    main()
