#!/usr/bin/env python3
"""Body import through corvane's agent tools on the sample game (with its mods) and the
WolvenKit stand-in, over the import sources of corvane-sample-game (written outside the game):
- refusals of import_body, edit_body and remove_bodies change neither get_state nor the
  settings file;
- import_body of the body pack without `import` answers its three rows (the second body for
  female V's plain body unselected) and runs nothing; it opens the Import Body window as a
  native window of its own: the harness's capture of the whole X screen
  (<build>/e2e-screens/body_import_e2e/import_body_screen.png) shows a changed region at least
  as large as the window (760 x 362 for three rows) holding its yellow heading; through the
  official MCP SDK, ui_find lists the window's rows with the pack's body names and its
  screenshot (import_body.png) is 760 x 362, also embedded in the main window;
- with `import` the two selected bodies get
  their folders under `imported`, their records in the settings file (read by tomllib), one
  unbundle and one export each, the first is loaded and finds its skin in the pack's .xbm;
  show_window edit opens its Edit Body window, listed with its name and captured (edit_body.png),
  also embedded;
- edit_body with another `replaces` (an upper-case depot path) rebuilds the body's folder under
  that depot path and keeps its source;
- remove_bodies removes it and the start body loads; a game body is refused;
- a second start with `last_body` on the remaining imported body (whose skin was found when it
  was loaded in the first run) loads it with its skin and no CLI run."""
import contextlib
import ctypes
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402
from testkit.e2e.window_view import look_at, look_at_embedded, show  # noqa: E402

# testkit/lib/sample_import_sources.h
PACK = "BodyPack"
PACK_NAME = "Sample Body Pack"
PACK_MAIN = "BodyPack/archives/pc/body_pack_main.archive"
PACK_MORE = "BodyPack/archives/pc/body_pack_more.archive"
FEMALE_LABEL, MALE_LABEL, BIG_LABEL = "Player body (feminine)", "Player body (masculine)", \
    "Player body (feminine, big breasts)"
FEMALE = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh"
MALE = "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh"
BIG = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_big.mesh"
# The preview toolbar's skin texture switch in the main window at its first size (pixels), below
# the header and the body selector row.
SKIN_BUTTON = (944, 153)
BODY_COLUMN = 510  # the body's middle in the preview's first camera
ROW_KEYS = ["replaces", "detected", "name", "selected", "morphtarget", "source"]
YELLOW = (252, 238, 10)
IMPORT_WINDOW = (760, 362)  # the Import Body window with three rows, in pixels


def local(root, depot_path):
    return os.path.join(root, *depot_path.split("\\"))


class Run:
    def __init__(self, app):
        self.app = app

    def settings(self):
        with open(self.app.settings_path, "rb") as f:
            return f.read()

    def records(self):
        return tomllib.loads(self.settings().decode("utf-8")).get("imported_bodies", [])

    def steady_state(self):
        """get_state without what changes frame by frame: the frame counter and the frame
        times' statistics."""
        state = self.app.get_state()
        del state["frame"], state["perf"]
        return state

    def refused(self, tool, args, text):
        """The tool answers the refusal `text` and changes neither get_state nor the settings."""
        before, settings = self.steady_state(), self.settings()
        result = self.app.call(tool, args)
        assert result.is_error and result.text == text, (tool, args, result.text)
        assert self.steady_state() == before, (tool, args)
        assert self.settings() == settings, (tool, args)

    def idle(self, timeout=180.0):
        """Polls until nothing is busy, the loaded body (if any) has finished loading with its
        reference head, and the garment listing its load starts has run."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.app.get_state()
            if state["busy"] is None and not (state["body"] or {}).get("loading") and state["wardrobe"]["listed"]:
                return self.head_settled(state)
            assert time.monotonic() < deadline, f"still busy: {state['busy']!r}"
            time.sleep(0.1)

    def head_settled(self, state):
        """The loaded body's reference head loads after it without holding the busy state and
        widens the view when it arrives: waits for the head in the cache, then for a view that
        has held still for a second. Returns the last state."""
        if state["body"] is None:
            return state
        head = "h0_000_pma_c__basehead.glb" if "_pma_" in state["body"]["depot_path"] else "h0_000_pwa_c__basehead.glb"
        deadline = time.monotonic() + 300.0
        while not glob.glob(os.path.join(self.app.data_home, "tavrel", "cache", "**", head), recursive=True):
            assert time.monotonic() < deadline, f"no {head} in the cache"
            time.sleep(0.1)
        view, since = state["view"], time.monotonic()
        while time.monotonic() - since < 1.0:
            time.sleep(0.2)
            state = self.app.get_state()
            if state["view"] != view:
                view, since = state["view"], time.monotonic()
        return state


# [SECTION] a pointer click on the program's window, through the X server's XTEST extension

class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def frames_pass(app, count=2):
    """Returns once the program has drawn `count` frames after this call (each agent call is
    answered by a frame), however slowly frames come."""
    first = app.get_state()["frame"]
    deadline = time.monotonic() + 60.0
    while app.get_state()["frame"] < first + count:
        assert time.monotonic() < deadline, f"fewer than {count} frames in 60 s"
        time.sleep(0.05)


def click_window(display, width, height, x, y, settle=lambda: None):
    """Clicks the left button at (x, y) of the viewable window of `width` by `height` pixels on
    `display`: the pointer moves there first, so that the program sees it hover before the press.
    `settle` runs after each step (the pointer's move, the press, the release, the move away)."""
    x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_WindowAttributes)]
    x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                          ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_ulong)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    dpy = x11.XOpenDisplay(display.encode())
    assert dpy, f"cannot open the display {display}"
    try:
        root = x11.XDefaultRootWindow(dpy)
        found, pending = None, [root]
        while pending and found is None:
            window = pending.pop()
            attributes = _WindowAttributes()
            if window != root and x11.XGetWindowAttributes(dpy, window, ctypes.byref(attributes)) and \
                    attributes.map_state == 2 and (attributes.width, attributes.height) == (width, height):
                found = window
                break
            parent, root_out, children, count = ctypes.c_ulong(), ctypes.c_ulong(), \
                ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if x11.XQueryTree(dpy, window, ctypes.byref(root_out), ctypes.byref(parent), ctypes.byref(children),
                              ctypes.byref(count)):
                pending += [children[i] for i in range(count.value)]
                if children:
                    x11.XFree(children)
        assert found is not None, f"no window of {width}x{height} on {display}"
        left, top, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        x11.XTranslateCoordinates(dpy, found, root, 0, 0, ctypes.byref(left), ctypes.byref(top), ctypes.byref(child))
        # each step is seen on a frame of its own: `settle` waits for the program's frames, the
        # pauses keep the steps apart in time as a hand would
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xtst.XTestFakeMotionEvent(dpy, -1, left.value + x, top.value + y, 0)
        x11.XSync(dpy, 0)
        time.sleep(0.3)
        settle()
        xtst.XTestFakeButtonEvent(dpy, 1, 1, 0)
        x11.XSync(dpy, 0)
        time.sleep(0.2)
        settle()
        xtst.XTestFakeButtonEvent(dpy, 1, 0, 0)
        x11.XSync(dpy, 0)
        time.sleep(0.1)
        settle()
        # away again, so that no hover text covers the next screenshot
        xtst.XTestFakeMotionEvent(dpy, -1, left.value + 4, top.value + height - 4, 0)
        x11.XSync(dpy, 0)
        time.sleep(0.1)
        settle()
    finally:
        x11.XCloseDisplay(dpy)


# [SECTION] the Import Body and Edit Body windows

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


def check_import_window_on_screen(app, before):
    """The Import Body window the scan opened appears on the X screen: a region of its size
    changed since `before` (the screen just ahead of the scan), holding its yellow heading."""
    deadline = time.monotonic() + 120
    while True:
        app.get_state()
        shot = app.capture_screen("import_body_screen")
        box = changed_box(before, shot)
        if box and box[2] - box[0] >= IMPORT_WINDOW[0] - 2 and box[3] - box[1] >= IMPORT_WINDOW[1] - 2:
            break
        assert time.monotonic() < deadline, f"no Import Body window on the screen (changed {box})"
        time.sleep(0.3)
    assert count_colour(shot, YELLOW, box) > 200, "no yellow heading in the window"


def check_import_window(app, sdk):
    """The open Import Body window through the agents: ui_find lists its rows (the pack's
    bodies, by name) and its screenshot is the window at its size; nothing changed the X
    window's size in pixels at one pixel per point."""
    found, shot = look_at(app, sdk, "import", "import_body")
    names = [w["value"] for w in found["widgets"] if w["role"] == "textinput"]
    assert names.count(f"{PACK_NAME} - {FEMALE_LABEL}") == 2, names
    assert found["pixels_per_point"] == 1 and shot.size == IMPORT_WINDOW, (found["size"], shot.size)
    _, picture = look_at_embedded(app, sdk, "import", "import_body_embedded")
    assert picture.size == shot.size, (picture.size, shot.size)
    print(f"Import Body: {found['count']} rows, names {names}, picture {shot.size}")


def check_edit_window(app, sdk, label):
    """The loaded imported body's Edit Body window, opened over MCP, listed, captured and closed."""
    show(sdk, "edit")
    found, shot = look_at(app, sdk, "edit", "edit_body")
    assert any(w["value"] == label for w in found["widgets"] if w["role"] == "textinput"), found["widgets"]
    look_at_embedded(app, sdk, "edit", "edit_body_embedded")
    show(sdk, "edit", open=False)
    print(f"Edit Body: {found['count']} rows, {found['size']} points, picture {shot.size}")


def mentions(call, text):
    return any(text.lower() in str(arg).lower() for arg in call["args"])


def main():
    game = e2e.sample_game(mods=True)
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-body-import-")
    try:
        sources = os.path.join(scratch, "sources")
        subprocess.run([e2e.built("testkit/samplegame/corvane-sample-game"), "--import-sources", sources],
                       check=True, capture_output=True)
        pack = os.path.join(sources, PACK)
        app = e2e.Corvane(game=game, wolvenkit=True)
        run = Run(app)
        failed = True
        windows = contextlib.ExitStack()
        try:
            app.start()
            state = run.idle()
            assert state["body"]["label"] == FEMALE_LABEL and state["body"]["imported"] is False, state["body"]

            # refusals before anything is imported
            run.refused("import_body", {"path": "BodyPack"}, "`BodyPack` must be an absolute path")
            run.refused("import_body", {}, "missing string argument `path`")
            run.refused("edit_body", {"name": "x"}, "load an imported body first")
            run.refused("remove_bodies", {}, "missing array argument `bodies`")
            run.refused("remove_bodies", {"bodies": ["Nobody"]}, "no body matches `Nobody`; see list_bodies")

            # the scan alone: three rows, nothing run, nothing written; the Import Body window opens
            calls_before = len(app.wolvenkit_calls())
            before = app.capture_screen("before_import_body")
            result = app.call("import_body", {"path": pack})
            assert not result.is_error, result.text
            answer = result.json()
            assert list(answer) == ["found", "error"] and answer["error"] is None, answer
            rows = answer["found"]
            assert [list(row) for row in rows] == [ROW_KEYS] * 3, rows
            assert [(row["replaces"], row["detected"], row["name"], row["selected"], row["morphtarget"])
                    for row in rows] == [
                (FEMALE_LABEL, True, f"{PACK_NAME} - {FEMALE_LABEL}", True, True),
                (MALE_LABEL, True, f"{PACK_NAME} - {MALE_LABEL}", True, False),
                (FEMALE_LABEL, True, f"{PACK_NAME} - {FEMALE_LABEL}", False, False)], rows
            assert [row["source"] for row in rows] == [os.path.join(sources, path) for path in
                                                       (PACK_MAIN, PACK_MAIN, PACK_MORE)], rows
            assert app.get_state()["busy"] is None
            assert len(app.wolvenkit_calls()) == calls_before and run.records() == []
            check_import_window_on_screen(app, before)
            assert app.get_state()["busy"] is None
            assert len(app.wolvenkit_calls()) == calls_before
            sdk = windows.enter_context(e2e.SdkSession(app))
            check_import_window(app, sdk)

            # the import of the two selected bodies
            result = app.call("import_body", {"path": pack, "import": True})
            assert not result.is_error, result.text
            assert result.json() == answer
            state = run.idle()
            first, second = f"{PACK_NAME} - {FEMALE_LABEL}", f"{PACK_NAME} - {MALE_LABEL}"
            assert state["status"] == {"kind": "info", "message": f"Imported {first}, {second}"}, state["status"]
            records = run.records()
            assert [(r["label"], r["depot_path"], r["source"], r["source_depot"]) for r in records] == [
                (first, FEMALE, os.path.join(sources, PACK_MAIN), FEMALE),
                (second, MALE, os.path.join(sources, PACK_MAIN), MALE)], records
            roots = [r["root"] for r in records]
            for root, depot in zip(roots, (FEMALE, MALE)):
                assert os.path.basename(os.path.dirname(root)) == "imported", root
                assert os.path.isfile(local(root, depot)), root
                assert os.path.isfile(local(root, depot)[:-len("mesh")] + "glb"), root
            assert os.path.isfile(local(roots[0], FEMALE)[:-len("mesh")] + "morphtarget")
            assert state["body"]["label"] == first and state["body"]["imported"] is True, state["body"]
            import_calls = app.wolvenkit_calls()[calls_before:]
            for depot in (FEMALE, MALE):
                stem = depot.rsplit("\\", 1)[1][:-len(".mesh")]
                unbundles = [c for c in import_calls if c["args"][0] == "unbundle" and mentions(c, stem)]
                exports = [c for c in import_calls if c["args"][0] == "export" and mentions(c, stem + ".mesh")]
                assert len(unbundles) == 1 and len(exports) == 1, (depot, import_calls)
            # the skin found through the pack's own materials
            mesh = local(roots[0], FEMALE)
            assert state["view"]["texture_available"] is True, state["view"]
            with open(mesh[:-len("mesh")] + "diffuse.from", encoding="utf-8") as f:
                assert "pack_female_d01.xbm" in f.read().lower()
            assert os.path.isfile(mesh[:-len("mesh")] + "diffuse.png")
            check_edit_window(app, sdk, first)
            windows.close()
            # the preview's skin switch (the fourth button of its toolbar) shows the found skin
            shot = app.screenshot(name="imported_pack_body_untextured")
            click_window(app.env["DISPLAY"], shot.width, shot.height, *SKIN_BUTTON, settle=lambda: frames_pass(app))
            # the click reaches the program on one of its next frames
            deadline = time.monotonic() + 60.0
            while app.get_state()["view"]["texture"] is not True:
                assert time.monotonic() < deadline, "the skin switch did not turn on"
                time.sleep(0.1)
            shot = app.screenshot(name="imported_pack_body")
            # down the body's middle the pack's pink skin, which no untextured shading gives
            column = [shot.pixel(BODY_COLUMN, y) for y in range(shot.height // 6, shot.height * 4 // 5)]
            pink = [p for p in column if p[0] > p[1] + 50 and p[2] > p[1] + 30]
            assert len(pink) > len(column) // 3, (len(pink), len(column))

            # the second body's skin is looked up once it is loaded; the first one's comes back from
            # its folder with no CLI run
            for label, texture in ((second, "pack_male_d01.xbm"), (first, "pack_female_d01.xbm")):
                calls_before = len(app.wolvenkit_calls())
                result = app.call("select_body", {"body": label})
                assert not result.is_error, result.text
                state = run.idle()
                assert state["body"]["label"] == label and state["view"]["texture_available"] is True, state
                record = next(r for r in run.records() if r["label"] == label)
                with open(local(record["root"], record["depot_path"])[:-len("mesh")] + "diffuse.from",
                          encoding="utf-8") as f:
                    assert texture in f.read().lower(), label
            assert app.wolvenkit_calls()[calls_before:] == []

            # busy: every tool refuses while the next work runs
            # the re-import's exports are held until the refusals below have been checked
            app.hold_wolvenkit(command="export")
            result = app.call("edit_body", {"replaces": BIG.upper()})
            assert not result.is_error and result.text == f"busy: Updating {first}...", result.text
            settings = run.settings()
            busy = app.get_state()["busy"]
            assert busy is not None
            for tool, args in (("import_body", {"path": pack}), ("edit_body", {"name": "x"}),
                               ("remove_bodies", {"bodies": [first]})):
                result = app.call(tool, args)
                assert result.is_error and result.text.startswith("busy: ") and \
                    result.text.endswith("; poll get_state until busy is null"), (tool, result.text)
            assert app.get_state()["busy"] is not None, "the re-import ended before the refusals were checked"
            assert run.settings() == settings and os.path.isdir(roots[0])
            app.release_wolvenkit()
            state = run.idle()

            # the edit: rebuilt under the big-breasted body's depot path, source kept
            # "Updated {}" comes first, then the reload's own status
            app.wait_for_log(rf"^Updated {re.escape(first)}$", timeout=60)
            assert state["status"] == {"kind": "info", "message": f"Loaded {first}"}, state["status"]
            record = run.records()[0]
            assert (record["label"], record["depot_path"], record["root"], record["source"], record["source_depot"]) \
                == (first, BIG, roots[0], os.path.join(sources, PACK_MAIN), FEMALE), record
            assert os.path.isfile(local(roots[0], BIG)) and not os.path.exists(local(roots[0], FEMALE))
            assert state["body"]["depot_path"] == BIG and state["body"]["label"] == first, state["body"]
            left = [name for name in os.listdir(os.path.dirname(roots[0]))
                    if name.startswith(".") and name != ".import.lock"]
            assert left == [], left  # no work folder, no old folder

            # removal: the folder and record go, the start body loads
            result = app.call("remove_bodies", {"bodies": [first]})
            assert not result.is_error, result.text
            state = run.idle()
            assert not os.path.exists(roots[0]) and os.path.isdir(roots[1])
            assert [r["label"] for r in run.records()] == [second]
            assert state["body"]["imported"] is False and state["body"]["label"] == FEMALE_LABEL, state["body"]
            messages = [r["message"] for r in app.log_records()]
            removed = messages.index(f"Removed {first}")
            assert f"Loaded {FEMALE_LABEL}" in messages[removed:], messages[removed:]
            run.refused("remove_bodies", {"bodies": [FEMALE_LABEL]},
                        f"{FEMALE_LABEL} is a game body; it cannot be removed")
            assert app.stop() == 0

            # a second start on the remaining imported body: ready on disk, no CLI run
            text = run.settings().decode("utf-8")
            lines = [line for line in text.splitlines() if not line.startswith("last_body")]
            app.write_settings(f"last_body = {e2e.corvane.toml_value(roots[1])}\n" + "\n".join(lines) + "\n")
            calls_before = len(app.wolvenkit_calls())
            app.start()
            state = run.idle()
            assert state["body"]["label"] == second and state["body"]["imported"] is True, state["body"]
            assert state["body"]["depot_path"] == MALE
            assert state["view"]["texture_available"] is True, state["view"]
            assert app.wolvenkit_calls()[calls_before:] == []
            app.screenshot(name="imported_male_restart")
            failed = False
        finally:
            windows.close()
            app.close(failed=failed)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("body import over the agent tools: ok")


if __name__ == "__main__":
    main()
