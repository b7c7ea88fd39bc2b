#!/usr/bin/env python3
"""The Import Body and Edit Body windows of the real corvane on the sample game (with its mods)
and the WolvenKit stand-in, over the import sources of corvane-sample-game: import_body of the
body pack without `import` opens the window as a native window of its own; the harness's capture
of the whole X screen (<build>/e2e-screens/body_windows_e2e/import_body_screen.png) shows a
changed region at least as large as the window (760 x 362 for three rows) holding its yellow
heading and the pack's rows, the third (the second body for female V's plain body) unticked;
nothing ran and nothing was imported. Through the official MCP SDK, ui_find lists the window's
rows with the pack's three body names and its screenshot (import_body.png) is 760 x 362, also
embedded in the main window. Then the import of the two selected bodies loads the first, and
show_window edit opens its Edit Body window, listed with its name and captured (edit_body.png),
also embedded."""
import glob
import os
import subprocess
import sys
import tempfile
import shutil
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402
from testkit.e2e.window_view import look_at, look_at_embedded, show  # noqa: E402

# testkit/lib/sample_import_sources.h
PACK = "BodyPack"
PACK_NAME = "Sample Body Pack"
FEMALE_LABEL = "Player body (feminine)"
YELLOW = (252, 238, 10)
WINDOW = (760, 362)


def changed_box(before, after):
    """The bounding box (x0, y0, x1, y1) of the pixels that differ between two captures."""
    x0 = y0 = None
    x1 = y1 = -1
    for y in range(after.height):
        a, b = before.rows[y], after.rows[y]
        if a == b:
            continue
        for x in range(after.width):
            if a[4 * x:4 * x + 3] != b[4 * x:4 * x + 3]:
                x0 = x if x0 is None else min(x0, x)
                x1 = max(x1, x)
        y0 = y if y0 is None else y0
        y1 = y
    return None if x0 is None else (x0, y0, x1 + 1, y1 + 1)


def count_colour(shot, colour, box):
    x0, y0, x1, y1 = box
    target = bytes(colour)
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if shot.rows[y][4 * x:4 * x + 3] == target)


def check_import_window(app, sdk):
    """The open Import Body window through the agents: ui_find lists its rows (the pack's
    bodies, by name) and its screenshot is the window at its size; nothing changed the X
    window's size in pixels at one pixel per point."""
    found, shot = look_at(app, sdk, "import", "import_body")
    names = [w["value"] for w in found["widgets"] if w["role"] == "textinput"]
    assert names.count(f"{PACK_NAME} - {FEMALE_LABEL}") == 2, names
    assert found["pixels_per_point"] == 1 and shot.size == (WINDOW[0], WINDOW[1]), (found["size"], shot.size)
    _, picture = look_at_embedded(app, sdk, "import", "import_body_embedded")
    assert picture.size == shot.size, (picture.size, shot.size)
    print(f"Import Body: {found['count']} rows, names {names}, picture {shot.size}")


def check_edit_window(app, sdk, sources):
    """The imported body's Edit Body window, opened over MCP, listed and captured."""
    result = app.call("import_body", {"path": os.path.join(sources, PACK), "import": True})
    assert not result.is_error, result.text
    state = app.wait_idle()
    first = f"{PACK_NAME} - {FEMALE_LABEL}"
    assert state["body"]["label"] == first and state["body"]["imported"] is True, state["body"]
    show(sdk, "edit")
    found, shot = look_at(app, sdk, "edit", "edit_body")
    assert any(w["value"] == first for w in found["widgets"] if w["role"] == "textinput"), found["widgets"]
    look_at_embedded(app, sdk, "edit", "edit_body_embedded")
    show(sdk, "edit", open=False)
    print(f"Edit Body: {found['count']} rows, {found['size']} points, picture {shot.size}")


def main():
    game = e2e.sample_game(mods=True)
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-body-windows-")
    try:
        sources = os.path.join(scratch, "sources")
        subprocess.run([e2e.built("testkit/samplegame/corvane-sample-game"), "--import-sources", sources],
                       check=True, capture_output=True)
        app = e2e.Corvane(game=game, wolvenkit=True)
        failed = True
        try:
            app.start()
            deadline = time.monotonic() + 300
            # the start body and the garment listing its load starts
            while (state := app.get_state())["busy"] is not None or state["body"] is None or \
                    not state["wardrobe"]["listed"]:
                assert time.monotonic() < deadline, "the start body did not load"
                time.sleep(0.1)
            # the reference head loads after the body without holding the busy state; its runs
            # are over once its glTF lies in the cache
            head = os.path.join(app.data_home, "tavrel", "cache", "**", "h0_000_pwa_c__basehead.glb")
            while not glob.glob(head, recursive=True):
                assert time.monotonic() < deadline, "the reference head did not load"
                time.sleep(0.1)
            time.sleep(0.5)
            before = app.capture_screen("before_import_body")
            calls = len(app.wolvenkit_calls())

            result = app.call("import_body", {"path": os.path.join(sources, PACK)})
            assert not result.is_error, result.text
            assert [row["selected"] for row in result.json()["found"]] == [True, True, False], result.json()

            # the window appears on the screen: a region of its size changed, holding its heading
            deadline = time.monotonic() + 120
            while True:
                app.get_state()
                shot = app.capture_screen("import_body_screen")
                box = changed_box(before, shot)
                if box and box[2] - box[0] >= WINDOW[0] - 2 and box[3] - box[1] >= WINDOW[1] - 2:
                    break
                assert time.monotonic() < deadline, f"no Import Body window on the screen (changed {box})"
                time.sleep(0.3)
            assert count_colour(shot, YELLOW, box) > 200, "no yellow heading in the window"
            assert app.get_state()["busy"] is None
            assert len(app.wolvenkit_calls()) == calls
            with e2e.SdkSession(app) as sdk:
                check_import_window(app, sdk)
                check_edit_window(app, sdk, sources)
            failed = False
        finally:
            app.close(failed=failed)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("body windows e2e: ok")


if __name__ == "__main__":
    main()
