#!/usr/bin/env python3
"""corvane's 3D preview without a game, through its agent server: get_state's `view` at the
start values (shaded, no texture, tab "body", the camera home on the unit box); a screenshot of
the central pane showing the preview (its clear colour, the cyan corner brackets, the yellow
title, the watermarks, the centre hint and the toolbar's five buttons); the renderer made
without the "3D preview unavailable" line; a settings `shading` of "mesh" starting in mesh
mode and kept; an unknown `shading` starting in "shaded", which the first frame stores."""
import os
import sys
import time
import tomllib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

CLEAR = (7, 8, 12, 255)           # the preview's clear colour
SCANLINE = (6, 7, 11, 255)        # the clear colour under a scanline (black at alpha 20)
CYAN = (45, 244, 255, 255)        # corner brackets, counts
YELLOW = (252, 238, 10, 255)      # the title
QUIET = (133, 149, 165, 255)      # hint, camera line, centre message

START_VIEW = {
    "shading": "shaded", "texture": False, "texture_available": False, "tab": "body",
    "camera": {"yaw": 90.0, "pitch": 5.729578018188477, "distance": 2.0, "target": [0.5, 0.5, 0.5], "home": True},
}


def near(shot, colour, x0, y0, x1, y1):
    return any(shot.pixel(x, y) == colour for x in range(max(x0, 0), min(x1, shot.width))
               for y in range(max(y0, 0), min(y1, shot.height)))


def check_start(app):
    state = app.get_state()
    assert state["view"] == START_VIEW, state["view"]
    assert list(state["view"]) == list(START_VIEW), list(state["view"])
    assert list(state["view"]["camera"]) == list(START_VIEW["camera"])
    assert not any("3D preview unavailable" in r["message"] for r in app.log_records())

    shot = app.screenshot(name="preview")
    print("preview screenshot:", os.path.join(e2e.screens_dir(), "preview.png"))
    left, top, right, bottom = e2e.preview_box(shot)
    width, height = right - left, bottom - top
    assert width > 800 and height > 600, (left, top, right, bottom)
    # corner brackets just inside each corner
    for cx, cy in ((left, top), (right, top), (left, bottom), (right, bottom)):
        assert near(shot, CYAN, cx - 4, cy - 4, cx + 5, cy + 5) or near(shot, CYAN, cx - 22, cy - 22, cx + 23, cy + 23), \
            f"no bracket at {cx}, {cy}"
    # scanlines: every fourth row darker
    rows = {shot.pixel(left + 40, y) for y in range(top + 200, top + 260)}
    assert SCANLINE in rows and CLEAR in rows, rows
    # the title top left, in yellow; the toolbar top right; the hint bottom left
    assert near(shot, YELLOW, left + 10, top + 8, left + 200, top + 34), "no title"
    toolbar = shot.colours(box=(right - 200, top + 8, right - 10, top + 42))
    assert len(toolbar) > 8, f"no toolbar: {len(toolbar)} colours"
    assert near(shot, QUIET, left + 10, bottom - 30, left + 300, bottom - 8), "no hint line"
    # the centre message and the two watermarks
    cx, cy = (left + right) // 2, (top + bottom) // 2
    assert near(shot, QUIET, cx - 150, cy - 12, cx + 150, cy + 12), "no centre message"
    watermark = shot.colours(box=(right - 260, bottom - 110, right - 10, bottom - 40))
    assert len(watermark) > 4, "no watermarks"
    # the settings file keeps its text: the mode shown is the stored one
    with open(app.settings_path, "rb") as f:
        assert tomllib.load(f).get("shading", "shaded") == "shaded"


def check_stored_shading(text, expected, stored):
    with e2e.Corvane(name=f"shading-{text or 'empty'}", settings={"shading": text}) as app:
        state = app.get_state()
        assert state["view"]["shading"] == expected, (text, state["view"])
        if expected == "mesh":
            app.screenshot(name="mesh_start")
            print("mesh screenshot:", os.path.join(e2e.screens_dir(), "mesh_start.png"))
        # a call is answered before its frame lays out the panels (where the mode is stored),
        # and while the window is not shown yet calls are answered with no frame drawn at all:
        # a snapshot of a frame after the first laid-out one comes after the store
        laid_out = max(state["frame"], 1)
        deadline = time.monotonic() + 120.0
        while app.get_state()["frame"] <= laid_out:
            assert time.monotonic() < deadline, f"no frame after frame {laid_out} was drawn"
            time.sleep(0.05)
        with open(app.settings_path, "rb") as f:
            assert tomllib.load(f)["shading"] == stored, (text, stored)
        assert app.stop() == 0


def main():
    # the start look includes the scanlines, an effect reduce_motion turns off
    with e2e.Corvane(settings={"reduce_motion": False}) as app:
        check_start(app)
        assert app.stop() == 0
    check_stored_shading("mesh", "mesh", "mesh")
    check_stored_shading("flat", "flat", "flat")
    # the first frame stores the mode it shows in place of a text that names none
    check_stored_shading("wire", "shaded", "shaded")
    print("corvane's preview: ok")


if __name__ == "__main__":
    main()
