#!/usr/bin/env python3
"""End-to-end test of the 3D preview panel: runs corvane-preview-view (the panel over a
synthetic body, with the real renderer) through the end-to-end harness and drives it through
its control channel.

Checks: a 100-point primary drag turns yaw by -1.0 rad; a 50-point wheel scroll at distance d
gives d x e^-0.1; a 100-point secondary drag pans the target 0.15 x d to the camera's left;
Home returns exactly to the home view; the toolbar's buttons with their hover texts, left to
right Flat, Shaded, Mesh, Skin texture, Reset view; a click on "Flat lighting: even,
shadowless" switches the shading without picking; the skin button disabled with "Skin texture
(none found for this body)" until the body has a texture; a click on the body picks a vertex;
the screenshot of the head-up display (brackets, texts, markers); reduce motion removes the
scanlines.

Usage: preview_view_e2e.py [path/to/corvane-preview-view]
Screenshots are kept in <build>/e2e-screens/preview_view_e2e/.
"""
import math
import os
import sys

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

PROGRAM = "testkit/preview_view/corvane-preview-view"
CLEAR = (7, 8, 12, 255)        # the renderer's clear colour (0.027, 0.031, 0.047)
HUD_CYAN = (45, 244, 255, 255)  # counts text and the picked-vertex reticle


def close(a, b, tolerance=1e-4):
    return abs(a - b) <= tolerance


def rows_by_label(v):
    return {r["label"]: r for r in v.widgets("main")["widgets"]["rows"] if r["label"] is not None}


def center(row):
    return row["center"][0], row["center"][1]


def check_camera(v, canvas):
    x0, y0, x1, y1 = canvas["rect"]
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    start = v.state()
    assert start["at_home"], start
    home = start["home"]

    # Orbit: 100 points right with the primary button.
    v.call("drag", x=cx - 50, y=cy + 60, dx=100, dy=0, button="left")
    s = v.state()
    assert close(s["live"]["yaw"] - home["yaw"], -1.0), (s["live"], home)
    assert close(s["live"]["pitch"], home["pitch"]) and not s["at_home"], s
    assert s["picks"] == 0, "a drag must not pick"

    # Home while the pointer is over the panel.
    v.call("key", combo="Home")
    s = v.state()
    assert s["at_home"] and s["live"] == home, s

    # Pitch stops at 1.5.
    v.call("drag", x=cx, y=cy - 150, dx=0, dy=200, button="left")
    assert close(v.state()["live"]["pitch"], 1.5), v.state()
    v.call("key", combo="Home")

    # Zoom: a 50-point wheel scroll moves closer by e^-0.1.
    v.call("wheel", x=cx, y=cy, dy=50)
    s = v.state()
    assert close(s["live"]["distance"], home["distance"] * math.exp(-0.1), 1e-4 * home["distance"]), (s, home)
    print(f"wheel 50 points: distance {home['distance']:.4f} -> {s['live']['distance']:.4f}")
    v.call("key", combo="Home")

    # Pan: 100 points right with the secondary button moves the target 0.15 x distance to the
    # camera's left (+x, the camera looking along -y from the front).
    v.call("drag", x=cx - 50, y=cy, dx=100, dy=0, button="right")
    s = v.state()
    moved = [a - b for a, b in zip(s["live"]["target"], home["target"])]
    assert close(moved[0], 0.15 * home["distance"], 1e-4) and close(moved[1], 0.0) and close(moved[2], 0.0), moved
    assert close(s["live"]["yaw"], home["yaw"]), s
    v.call("key", combo="Home")
    assert v.state()["at_home"]


def check_toolbar(v):
    rows = rows_by_label(v)
    order = ["Flat lighting: even, shadowless", "Shading preview: lit from the camera", "Mesh: wireframe",
             "Skin texture (none found for this body)", "Reset view (Home)"]
    for label in order:
        assert label in rows and rows[label]["role"] == "button", (label, sorted(rows))
    xs = [rows[label]["rect"][0] for label in order]
    assert xs == sorted(xs), f"toolbar out of order: {xs}"
    tops = {rows[label]["rect"][1] for label in order}
    assert len(tops) == 1, f"toolbar items not on one row: {tops}"
    assert rows["Skin texture (none found for this body)"]["enabled"] is False

    # The disabled skin button ignores a click.
    v.call("click", x=center(rows["Skin texture (none found for this body)"])[0],
           y=center(rows["Skin texture (none found for this body)"])[1])
    assert v.state()["skin_texture"] is False

    # A pointer click on Flat switches the shading and picks nothing.
    v.call("click", x=center(rows[order[0]])[0], y=center(rows[order[0]])[1])
    s = v.state()
    assert s["shading"] == "flat" and s["picks"] == 0, s
    # An accessibility click on Mesh, then back to shaded.
    v.call("action", widget=rows["Mesh: wireframe"]["id"], action="click")
    assert v.state()["shading"] == "mesh"
    shot_mesh = v.screenshot("main", "mesh_mode")[1]
    v.call("action", widget=rows["Shading preview: lit from the camera"]["id"], action="click")
    assert v.state()["shading"] == "shaded"

    # With a texture available the button is enabled, named "Skin texture" and toggles.
    v.call("texture", available=True)
    v.call("frames", count=2)
    rows = rows_by_label(v)
    assert "Skin texture (none found for this body)" not in rows
    skin = rows["Skin texture"]
    assert skin["enabled"] is True
    v.call("click", x=center(skin)[0], y=center(skin)[1])
    assert v.state()["skin_texture"] is True
    v.call("texture", available=False)
    v.call("frames", count=2)
    return shot_mesh


def check_pick_and_hud(v, canvas):
    x0, y0, x1, y1 = canvas["rect"]
    # The body stands in the middle of the home view, its hips a little above the centre.
    v.call("click", x=(x0 + x1) / 2, y=(y0 + y1) / 2 - 60)
    s = v.state()
    assert s["picks"] == 1 and s["hit"] is not None, s
    assert s["ray"]["shift"] is False
    answer, shot = v.screenshot("main", "hud")
    print("HUD screenshot:", os.path.join(e2e.screens_dir(), "hud.png"))
    colours = shot.colours(step=3)
    assert HUD_CYAN in colours, "no cyan HUD text or reticle"
    # The frame's corner brackets: cyan near the panel's top-left corner.
    ppp = v.widgets("main")["widgets"]["pixels_per_point"]
    corner = [shot.pixel(int((x0 + 2) * ppp), int((y0 + dy) * ppp)) for dy in range(3, 19)]
    assert any(p[2] > 200 and p[1] > 150 and p[0] < 120 for p in corner), corner
    return shot, ppp


def scanline_rows(shot, canvas, ppp):
    """Rows of the background strip at the panel's left side, as (even, odd) colour sets: with
    scanlines every fourth row is darker than the others."""
    x0, y0, x1, y1 = canvas["rect"]
    x = int((x0 + 6) * ppp)
    top = int(y0 * ppp)
    middle = int((y0 + y1) / 2 * ppp)
    on = {shot.pixel(x, y) for y in range(top + 100, middle, 4)}
    off = {shot.pixel(x, y) for y in range(top + 102, middle, 4)}
    return on, off


def check_reduce_motion(v, canvas, shot, ppp):
    on, off = scanline_rows(shot, canvas, ppp)
    assert on != off and CLEAR in off, (on, off)
    v.call("switches", reduce_motion=True)
    v.call("frames", count=2)
    _, still = v.screenshot("main", "reduce_motion")
    on, off = scanline_rows(still, canvas, ppp)
    assert on == off == {CLEAR}, (on, off)
    v.call("switches", reduce_motion=False)


def main():
    program = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else PROGRAM
    with e2e.Gallery(name="preview_view", program=program) as v:
        print(f"surface samples: {v.samples}")
        canvas = v.find("main", "3D preview", "canvas")
        check_camera(v, canvas)
        check_toolbar(v)
        shot, ppp = check_pick_and_hud(v, canvas)
        check_reduce_motion(v, canvas, shot, ppp)
        assert v.quit() == 0
    print("preview panel: ok")


if __name__ == "__main__":
    main()
