#!/usr/bin/env python3
"""The main window's chrome in the real corvane on the harness's Xvfb with openbox, on the
sample game with its mods and the WolvenKit stand-in, with no body loaded at start, driven over
MCP: at start get_state's `window` and a screenshot with the header ("CORVANE" and its three
chips), the caption buttons, the menu bar and the central hint; female V loaded through
select_body and a second screenshot with the selector row, the Body tab and the build bar;
app_window maximize and restore (window.maximized and the screenshot's size follow), minimize
(window.minimized, get_state still answers, screenshot refused) and restore through the
official MCP SDK; close held by the unsaved-changes guard after a slider moved and again after
reset_sliders (the body's include tick stays), then close after save_project ending the program
with status 0."""
import os
import sys
import time
from collections import Counter

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

FEMALE = "Player body (feminine)"
SENT = "sent; get_state's window and dialog show the result next frame"
MINIMIZED = "the main window is minimized and draws nothing; app_window restore first"
LOAD_TIMEOUT = 300.0
WINDOW_TIMEOUT = 60.0

YELLOW = (252, 238, 10)        # "CORVANE" in the header
TITLE_FILL = (8, 9, 14, 255)   # the title panel and the central area
MENU_FILL = (14, 16, 24, 255)  # the menu bar and the side panel
CHIP_RED = (255, 69, 90)       # a chip whose value is missing (none here: everything is linked)
CHIP_GREEN = (57, 255, 139)    # the dot of a collapsed chip with its value
SECONDARY = (133, 149, 165)    # the caption buttons' glyphs


def text_of(result, tool):
    assert not result.is_error, f"{tool} failed: {result.text}"
    return result.text


def near(pixel, colour, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], colour))


def count_near(shot, box, colour, tolerance=40, step=1):
    left, top, right, bottom = box
    return sum(1 for y in range(top, bottom, step) for x in range(left, right, step)
               if near(shot.pixel(x, y), colour, tolerance))


def wait_state(app, predicate, what, timeout=WINDOW_TIMEOUT):
    return e2e.poll_state(app.get_state, predicate, what, timeout, lambda s: s.get("window"))


def title_band(shot):
    """The rows of the title panel: the first run of rows below the menu bar whose most common
    colour is the title panel's fill."""
    rows = [y for y in range(0, 160) if Counter(shot.pixel(x, y) for x in range(0, shot.width, 7))
            .most_common(1)[0][0] == TITLE_FILL]
    assert rows, "no title panel at the top of the window"
    end = rows[0]
    while end + 1 in rows:
        end += 1
    return rows[0], end + 1


def check_start(app):
    state = app.get_state()
    assert state["body"] is None, state["body"]
    window = state["window"]
    assert list(window) == ["size", "pixels_per_point", "maximized", "minimized"], window
    assert window["size"] == [1400.0, 900.0], window
    assert window["pixels_per_point"] == 1.0 and window["maximized"] is False and window["minimized"] is False, window
    keys = list(state)
    assert keys.index("export_body") < keys.index("window") < keys.index("deploy_check"), keys
    # the chips animate for about ten seconds after the start (the WOLVENKIT chip waits 7.7 s);
    # once they have settled, the linked game and CLI are icons with their green dots
    deadline = time.monotonic() + 120
    while True:
        shot = app.screenshot(name="start")
        assert shot.size == (1400, 900), shot.size
        top, bottom = title_band(shot)
        right_end = (1400 - 200, top, 1400, bottom)
        # the WOLVENKIT chip, last to animate, is an icon with its dot at the row's right end
        if count_near(shot, (1400 - 40, top, 1400, bottom), CHIP_GREEN, 30) >= 2 and \
                count_near(shot, right_end, CHIP_GREEN, 30) >= 6:
            break
        assert time.monotonic() < deadline, "the chips did not settle into their icons"
        time.sleep(0.5)
    # "CORVANE" in yellow at the left end of the header
    assert count_near(shot, (0, top, 200, bottom), YELLOW, 30) > 150, "no CORVANE in the header"
    assert count_near(shot, right_end, CHIP_RED, 30) == 0, "a chip reads NOT FOUND"
    # the caption buttons' glyphs in the top right corner, above the header
    assert count_near(shot, (1400 - 138, 0, 1400, top), SECONDARY, 30) > 20, "no caption buttons"
    # the menu bar's texts at the top left
    assert any(not near(shot.pixel(x, y), MENU_FILL[:3], 10) for y in range(2, top - 2) for x in range(4, 200)), \
        "no menu bar"
    # the central hint "Select a body above to start" in the middle of the preview
    assert count_near(shot, (380, 470, 640, 520), (133, 149, 165), 40) > 100, "no central hint"
    print(f"start: header rows {top}..{bottom}, chips settled")
    return shot


def check_loaded(app):
    answer = text_of(app.call("select_body", {"body": FEMALE}), "select_body")
    print(f"select_body: {answer}")
    state = e2e.wait_loaded(app, FEMALE, timeout=LOAD_TIMEOUT)
    shot = app.screenshot(name="female_v")
    # the side panel now carries the Body tab's sliders: its area is no longer one flat fill
    side = (1400 - 380, 120, 1400 - 20, 860)
    inked = sum(1 for y in range(side[1], side[3], 4) for x in range(side[0], side[2], 4)
                if shot.pixel(x, y) != MENU_FILL)
    assert inked > 500, f"the side panel looks empty ({inked} inked samples)"
    # the build bar's yellow button at the foot of the side panel
    assert count_near(shot, (1400 - 380, 780, 1400 - 20, 850), YELLOW, 30, step=2) > 500, "no build bar"
    # the selector row above the preview: the body combo's text left of the preview's top
    assert any(not near(shot.pixel(x, y), TITLE_FILL[:3], 12) for y in range(88, 124) for x in range(40, 330)), \
        "no selector row"
    return state


def check_maximize_restore(app, sdk):
    assert text_of(sdk.call("app_window", {"action": "maximize"}), "app_window") == SENT
    state = wait_state(app, lambda s: s["window"]["maximized"] is True, "maximize")
    shot = app.screenshot(name="maximized")
    width, height = state["window"]["size"]
    assert shot.width > 1400 and shot.height > 900, shot.size
    assert (shot.width, shot.height) == (round(width), round(height)), (shot.size, state["window"])
    assert text_of(app.call("app_window", {"action": "restore"}), "app_window") == SENT
    state = wait_state(app, lambda s: s["window"]["maximized"] is False and s["window"]["size"] == [1400.0, 900.0],
                       "restore after maximize")
    assert app.screenshot(name="restored").size == (1400, 900)
    print("maximize and restore: ok")


def check_minimize_restore(app):
    assert text_of(app.call("app_window", {"action": "minimize"}), "app_window") == SENT
    wait_state(app, lambda s: s["window"]["minimized"] is True, "minimize")
    refused = app.call("screenshot", {})
    assert refused.is_error and refused.text == MINIMIZED, refused.result
    assert text_of(app.call("app_window", {"action": "restore"}), "app_window") == SENT
    wait_state(app, lambda s: s["window"]["minimized"] is False, "restore after minimize")
    assert app.screenshot(name="unminimized").size == (1400, 900)
    refused = app.call("app_window", {"action": "shrink"})
    assert refused.is_error and refused.text == "unknown window action `shrink`", refused.result
    print("minimize and restore: ok")


def check_close(app, state):
    slider = next(s for s in state["sliders"] if s["max"] > s["min"] and not s["hidden"])
    value = slider["max"] if slider["default"] != slider["max"] else slider["min"]
    text_of(app.call("set_sliders", {"values": {slider["id"]: value}}), "set_sliders")
    assert app.get_state()["unsaved_changes"] is True
    assert text_of(app.call("app_window", {"action": "close"}), "app_window") == SENT
    # the guard holds the close: frames go on and the changes are still unsaved
    frame = app.get_state()["frame"]
    state = wait_state(app, lambda s: s["frame"] > frame + 2, "frames after the held close")
    assert app.running(), "the program ended with unsaved changes"
    assert state["unsaved_changes"] is True
    # the reset leaves the body's include tick (a body ticks itself when a slider first moves
    # it), which is a change of its own: the guard still holds the close
    text_of(app.call("reset_sliders", {}), "reset_sliders")
    state = app.get_state()
    assert state["modified_bodies"] == [] and state["unsaved_changes"] is True, state["included_bodies"]
    assert text_of(app.call("app_window", {"action": "close"}), "app_window") == SENT
    frame = state["frame"]
    wait_state(app, lambda s: s["frame"] > frame + 2, "frames after the second held close")
    assert app.running(), "the program ended with the include tick unsaved"
    # saved, nothing is unsaved and the close goes through
    project = os.path.join(app.work, "chrome.corv")
    text_of(app.call("save_project", {"path": project}), "save_project")
    wait_state(app, lambda s: s["unsaved_changes"] is False, "the save")
    assert text_of(app.call("app_window", {"action": "close"}), "app_window") == SENT
    status = app.wait_exit()
    assert status == 0, f"exit status {status}"
    print("close: held with unsaved changes, then exits 0 once saved")


def main():
    with e2e.Corvane(game=e2e.sample_game(ep1=True, mods=True), wolvenkit=True,
                     configs=e2e.sample_slider_sets(mods=True), settings={"on_start": "nothing"}) as app:
        check_start(app)
        state = check_loaded(app)
        with e2e.SdkSession(app) as sdk:
            check_maximize_restore(app, sdk)
        check_minimize_restore(app)
        check_close(app, state)
    print("main window e2e: ok")


if __name__ == "__main__":
    main()
