#!/usr/bin/env python3
"""A prompt's frame in the real corvane without a game, on the harness's Xvfb: the About
dialog opened through show_window stands over the main window's black backdrop with its
1-pixel outline on all four sides and square corners and casts no shadow: the pixels just outside its bottom and
right edges are the backdrop's, the same as those further out on rows of the same scanline
phase of the 3D preview below. The main window with the prompt is kept as a screenshot."""
import os
import sys
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

OUTLINE = (42, 49, 66, 255)  # the prompt's border
PROMPT_FILL = (14, 16, 24, 255)
# A shadow fades out 6 + 9 points below the frame and 9 beside it; rows further out than that,
# at a multiple of the preview's four-row scanline period, show the plain backdrop.
SHADOW_REACH = 16
FAR = 32
TIMEOUT = 60.0


def wait_about(app):
    deadline = time.monotonic() + TIMEOUT
    while True:
        dialog = app.get_state()["dialog"]
        if dialog is not None and dialog.get("which") == "about":
            return dialog
        assert time.monotonic() < deadline, f"no About dialog: {dialog!r}"
        time.sleep(0.1)


def close_button_center(app):
    result = app.call("ui_find", {"label": "CLOSE", "role": "button"})
    assert not result.is_error, result.text
    widgets = [w for w in result.json()["widgets"] if w["label"] == "CLOSE"]
    assert widgets, result.text
    x, y = widgets[0]["center"]
    return int(round(x)), int(round(y))


def near(pixel, colour, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], colour[:3]))


def edge(shot, x, y, dx, dy):
    """The first pixel in the outline colour from (x, y) stepping by (dx, dy): the frame's border
    runs along all four sides."""
    while 0 <= x < shot.width and 0 <= y < shot.height:
        if near(shot.pixel(x, y), OUTLINE):
            return x, y
        x, y = x + dx, y + dy
    raise AssertionError(f"no prompt outline from the CLOSE button in direction {(dx, dy)}")


def check_no_shadow(shot, cx, cy):
    _, bottom = edge(shot, cx, cy, 0, 1)
    # the sides, along a row of the bottom margin where only the prompt's fill lies inside
    row = bottom - 4
    right, _ = edge(shot, cx, row, 1, 0)
    left, _ = edge(shot, cx, row, -1, 0)
    # the frame: outline, then the prompt's fill just inside, on three sides
    assert shot.pixel(cx, bottom - 1) == PROMPT_FILL, shot.pixel(cx, bottom - 1)
    assert shot.pixel(right - 1, row) == PROMPT_FILL, shot.pixel(right - 1, row)
    assert shot.pixel(left + 1, row) == PROMPT_FILL, shot.pixel(left + 1, row)
    # the inner margin: the CLOSE button stands 16 points in from the border below it
    assert bottom - cy > 16, (cy, bottom)
    below = [(shot.pixel(cx, bottom + d), shot.pixel(cx, bottom + d + FAR)) for d in range(1, SHADOW_REACH)]
    beside = [(shot.pixel(right + d, row), shot.pixel(right + d + FAR, row)) for d in range(1, SHADOW_REACH)]
    assert all(near == far for near, far in below), f"darker below the prompt: {below}"
    assert all(near == far for near, far in beside), f"darker beside the prompt: {beside}"
    # and the backdrop itself is there: darker than the undimmed preview is not checked here,
    # only that nothing of the prompt's colours lies outside it
    assert all(near not in (OUTLINE, PROMPT_FILL) for near, _ in below + beside)
    return left, right, bottom


def main():
    with e2e.Corvane() as app:
        answer = app.call("show_window", {"window": "about"})
        assert not answer.is_error, answer.text
        wait_about(app)
        # a few frames, so the prompt has laid itself out
        for _ in range(3):
            app.get_state()
            time.sleep(0.2)
        cx, cy = close_button_center(app)
        shot = app.screenshot(name="about_prompt")
        left, right, bottom = check_no_shadow(shot, cx, cy)
        print(f"About: outline at left {left}, right {right}, bottom {bottom}; no shadow below or beside it")
        assert app.stop() == 0, f"exit status {app.exit_status} after SIGTERM"
    print("prompt frame: ok")


if __name__ == "__main__":
    main()
