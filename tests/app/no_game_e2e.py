#!/usr/bin/env python3
"""corvane without a game, through its agent server, in one run with debug logging on:
initialize and the 57 tools; get_state's keys in their order with the start-up values and no
token; tool names matched exactly; a screenshot of the main window (opaque, 1400 x 900, top row
first, the panel frames, the 3D preview in the central area and "> Ready" in the status row); the screenshot refusals; an idle
program not drawing once the header's chips have settled; the official MCP SDK client against the running program; the log's
start-up line, "Ready" and one debug line per get_state call; the Settings window open by itself
on the screen; SIGTERM ending it with 0."""
import json
import os
import shutil
import subprocess
import sys
import time
from collections import Counter

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."))
from testkit import e2e  # noqa: E402


# Theme colours of the main window's panels (sRGB, opaque).
PANEL_FILL = (14, 16, 24, 255)     # "menu" and "sliders"
DARK_FILL = (8, 9, 14, 255)        # "title", "status" and the central area
PANEL_BORDER = (42, 49, 66, 255)
PREVIEW_CLEAR = (7, 8, 12, 255)     # the 3D preview's clear colour
PREVIEW_SCANLINE = (6, 7, 11, 255)  # the same under the preview's scanlines
HEADING_YELLOW = (252, 238, 10, 255)  # a window's heading
HINT_RED = (255, 69, 90, 255)         # the Settings window's hint while nothing is linked


def check_tools(app):
    tools = app.list_tools()
    with open(os.path.join(e2e.source_dir(), "tests", "mcp", "tool_catalog.json")) as f:
        golden = json.load(f)
    assert len(tools) == 57, len(tools)
    assert [t["name"] for t in tools] == [t["name"] for t in golden]


def check_state(app):
    state = app.get_state()
    assert list(state) == e2e.STATE_KEYS, f"keys out of order: {list(state)}"
    assert state["busy"] is None
    assert list(state["status"].items()) == [("kind", "info"), ("message", "Ready")], state["status"]
    assert state["game"] is None and state["wolvenkit_cli"] is None, state
    assert state["phantom_liberty"] is False
    assert isinstance(state["frame"], int) and state["frame"] > 0
    # no body: the physics of none, nothing to walk; the Settings window opened by itself
    assert state["body"] is None and state["physics"]["group"] is None and state["physics"]["can_walk"] is False, \
        state["physics"]
    assert state["windows"]["settings"] is True and state["windows"]["settings_tab"] == "general", state["windows"]
    raw = app.call("get_state", {}).text
    assert app.token not in raw, "get_state shows the agent token"


def check_exact_names(app):
    for name in ("Get_state", "get_state "):
        result = app.call(name, {})
        assert result.is_error is True and result.text == f"unknown tool `{name}`", result.result


def row_colour(shot, y, x0=0, x1=None):
    """The most common colour of row y between x0 and x1."""
    return Counter(shot.pixel(x, y) for x in range(x0, x1 or shot.width)).most_common(1)[0][0]


def check_screenshot(app):
    shot = app.screenshot(name="main")
    assert shot.size == (1400, 900), shot.size
    assert shot.opaque(), "the screenshot has transparent pixels"
    # The menu panel's fill is the top row and the status panel's the bottom one: a picture read
    # bottom-up would have them swapped.
    assert row_colour(shot, 1) == PANEL_FILL, row_colour(shot, 1)
    assert row_colour(shot, shot.height - 4, 0, 900) == DARK_FILL, row_colour(shot, shot.height - 4, 0, 900)
    assert shot.pixel(1300, 450) == PANEL_FILL, shot.pixel(1300, 450)    # the side panel on the right
    # the central area shows the 3D preview: its clear colour, darker on every fourth row (scanlines)
    assert {shot.pixel(150, y) for y in range(300, 308)} == {PREVIEW_CLEAR, PREVIEW_SCANLINE}, \
        [shot.pixel(150, y) for y in range(300, 308)]
    # the frames: the side panel's edge across the middle row, the title's and status panel's
    # edges down the left column
    assert PANEL_BORDER in {shot.pixel(x, 450) for x in range(shot.width)}, "no frame on the side panel"
    column = [shot.pixel(20, y) for y in range(shot.height)]
    assert column.count(PANEL_BORDER) >= 2, "no frames on the title and status panels"
    # The status row: text at its left end ("> Ready") and at its right end (the version label).
    bottom = [y for y in range(shot.height - 40, shot.height)]
    inked = [x for y in bottom for x in range(shot.width) if shot.pixel(x, y) not in (DARK_FILL, PANEL_BORDER)]
    assert inked and min(inked) < 60 and max(inked) > shot.width - 200, "no text in the status row"

    root = app.call("screenshot", {"window": "root"})
    assert root.is_error and root.text == "unknown window `root`", root.result


def check_settings_window(app):
    """Nothing linked: the Settings window opened by itself as its own native window, on the
    General tab with its yellow heading and the red hint."""
    deadline = time.monotonic() + 120
    x, y, width, height = app.native_window_box("^Settings - Corvane$", "the Settings window", deadline)
    assert (width, height) == (760, 614), (width, height)
    while True:
        app.get_state()
        shot = app.capture_screen("settings_open")
        inside = [shot.pixel(px, py) for py in range(max(y, 0), min(y + height, shot.height))
                  for px in range(max(x, 0), min(x + width, shot.width))]
        yellow = inside.count(HEADING_YELLOW)
        # the hint's small text is smoothed: its strokes come near its red, not onto it
        red = sum(1 for p in inside if all(abs(a - b) <= 40 for a, b in zip(p[:3], HINT_RED[:3])))
        if yellow > 100 and red > 50:
            break
        assert time.monotonic() < deadline, f"the Settings window shows {yellow} heading and {red} hint pixels"
        time.sleep(0.3)


def check_idle(app):
    """At most 10 frames in 2 s once the header's chips have settled: they animate for about ten
    seconds after the start (the WOLVENKIT chip waits 7.7 s, then scans and reveals its text)
    and ask for frames meanwhile, so the 2-second windows are measured until one is quiet."""
    deadline = time.monotonic() + 120
    while True:
        before = app.get_state()["frame"]
        time.sleep(2.0)
        after = app.get_state()["frame"]
        print(f"frames in 2 s of idling: {after - before}")
        if 0 < after - before <= 10:
            return
        assert time.monotonic() < deadline, f"an idle program drew {after - before} frames in 2 s"


def check_sdk_client(app):
    node = shutil.which("node")
    if node is None:
        raise e2e.HarnessError("node is not installed: the MCP SDK check needs the Debian package `nodejs` "
                               "(bash scripts/setup.sh installs it)")
    peers = os.path.join(e2e.source_dir(), ".deps", "node")
    if not os.path.isdir(os.path.join(peers, "node_modules", "@modelcontextprotocol", "sdk")):
        raise e2e.HarnessError(f"the MCP SDK is not installed in {peers} (bash scripts/setup.sh installs it)")
    script = os.path.join(e2e.source_dir(), "testkit", "mcp_host", "sdk_client_test.cjs")
    golden = os.path.join(e2e.source_dir(), "tests", "mcp", "tool_catalog.json")
    done = subprocess.run([node, script, "--connect", str(app.port), golden, peers],
                          env=dict(os.environ, CORVANE_MCP_TOKEN=app.token),
                          capture_output=True, text=True, timeout=120)
    print(done.stdout, end="")
    assert done.returncode == 0, done.stderr
    return 1  # the SDK client's get_state calls


def check_log(app, other_get_states):
    records = app.log_records()
    messages = [r["message"] for r in records]
    assert any(m.startswith("Corvane 0.2.0 starting (") for m in messages), messages[:5]
    assert any(r["message"] == "Ready" and r["level"] == "INFO" and r["target"] == "tavrel::app" for r in records)
    calls = sum(1 for tool, args in app.calls if tool == "get_state" and args == {}) + other_get_states
    lines = [r for r in records if r["message"] == "MCP tool get_state {}"]
    assert len(lines) == calls and all(r["level"] == "DEBUG" for r in lines), (len(lines), calls)


def main():
    # the screenshot's checks include the preview's scanlines, an effect reduce_motion turns off
    with e2e.Corvane(settings={"debug_logging": True, "reduce_motion": False}) as app:
        check_tools(app)
        check_state(app)
        check_exact_names(app)
        check_screenshot(app)
        check_settings_window(app)
        check_idle(app)
        sdk_get_states = check_sdk_client(app)
        check_log(app, sdk_get_states)
        assert app.stop() == 0, f"exit status {app.exit_status} after SIGTERM"
    print("corvane without a game: ok")


if __name__ == "__main__":
    main()
