#!/usr/bin/env python3
"""End-to-end test of the secondary-window host: runs corvane-window-host (the real per-frame
update and window host, a test content in each of the eight windows) through the end-to-end
harness (its X server with openbox) and drives it through its control channel.

Checks: the eight system titles and first sizes read back from SDL; Import Body 290, 362 and
506 high for 0, 3 and 12 candidates and Edit Body 324 and 352, each window closed for a frame
reopening at its first size; the size limits of Manage Bodies and Manage Wardrobe and the six
fixed windows not resizable; Export Body closing by itself when the body goes; a close-button
click, the window's own button and an injected system close each ending a window, Settings
forgetting its measured cache size; a held pointer button in a secondary window; the 150 ms
repaint request while an update check runs; embedded windows drawn inside the main window,
out of reach of the system close, and native again on the next frame once switched back; the
main window's close request kept open by cancel-close, then closing the program.

Usage: window_host_e2e.py [path/to/corvane-window-host]
Screenshots are kept in <build>/e2e-screens/window_host_e2e/.
"""
import os
import sys

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

PROGRAM = "testkit/window_host/corvane-window-host"
WINDOW_FILL = (14, 16, 24, 255)

# id text, system title, first inner size, size limits (none for the fixed windows).
WINDOWS = [
    ("settings", "Settings - Corvane", (760, 614), None),
    ("export_body", "Export Body - Corvane", (520, 474), None),
    ("import_body", "Import Body - Corvane", (760, 290), None),
    ("edit_body", "Edit Body - Corvane", (600, 324), None),
    ("manage_bodies", "Manage Bodies - Corvane", (760, 594), ((480, 240), (1200, 900))),
    ("manage_wardrobe", "Manage Wardrobe - Corvane", (760, 594), ((520, 320), (1400, 1200))),
    ("updates", "Check for Updates - Corvane", (520, 454), None),
    ("feedback", "Send Feedback - Corvane", (580, 794), None),
]

ALL_OPEN = dict(settings_open=True, body_loaded=True, export_body_open=True, import_open=True, candidates=0,
                edit_open=True, reimport=False, bodies_open=True, manage_wardrobe_open=True, help_dialog="updates",
                feedback_open=True, feedback_form=True)


# The main window shows the project title; the test content never saves a project.
MAIN_TITLE = "Corvane - (Unsaved)"


def sdl_windows(h):
    return {w["title"]: w for w in h.call("sdl_windows")["windows"]}


def settle(h, frames=3):
    h.call("frames", count=frames)


def check_table(h):
    h.call("set", **ALL_OPEN)
    settle(h)
    windows = sdl_windows(h)
    secondary = {t: w for t, w in windows.items() if t.endswith(" - Corvane")}
    assert len(secondary) == 8, sorted(windows)
    for id_text, title, size, limits in WINDOWS:
        w = windows[title]
        assert tuple(w["size"]) == size, (title, w)
        assert w["borderless"], title
        if limits is None:
            assert not w["resizable"], title
        else:
            assert w["resizable"], title
            assert tuple(w["min"]) == limits[0] and tuple(w["max"]) == limits[1], (title, w)
        rows = h.widgets(id_text)["widgets"]["rows"]
        labels = [r["value"] for r in rows if r["role"] == "label"]
        assert title.replace(" - Corvane", "") + " test content" in labels, (title, labels)
        _, shot = h.screenshot(id_text, id_text)
        assert shot.size == size, (title, shot.size)
        colours = shot.colours(step=5)
        assert WINDOW_FILL in colours and len(colours) > 10, title
    state = h.state()
    assert state["measurements"] == 1 and state["cache_size"] == 4096, state


def height_of(h, title):
    return sdl_windows(h)[title]["size"][1]


def check_first_sizes(h):
    for candidates, height in ((0, 290), (3, 362), (12, 506)):
        h.call("set", import_open=False)
        settle(h, 2)
        assert "Import Body - Corvane" not in sdl_windows(h)
        h.call("set", import_open=True, candidates=candidates)
        settle(h, 2)
        assert height_of(h, "Import Body - Corvane") == height, candidates
    for reimport, height in ((True, 352), (False, 324)):
        h.call("set", edit_open=False)
        settle(h, 2)
        h.call("set", edit_open=True, reimport=reimport)
        settle(h, 2)
        assert height_of(h, "Edit Body - Corvane") == height, reimport


def check_reopening(h):
    """A resized window closed for one frame comes back at its first size."""
    h.call("resize", window="manage_bodies", width=900, height=700)
    settle(h)
    assert tuple(sdl_windows(h)["Manage Bodies - Corvane"]["size"]) == (900, 700)
    h.call("set", bodies_open=False)
    h.call("frames", count=1)
    assert "Manage Bodies - Corvane" not in sdl_windows(h)
    h.call("set", bodies_open=True)
    settle(h)
    assert tuple(sdl_windows(h)["Manage Bodies - Corvane"]["size"]) == (760, 594)


def check_closing(h):
    # Export Body goes with the body.
    h.call("set", body_loaded=False)
    settle(h, 2)
    assert not h.state()["export_body_open"]
    assert "Export Body - Corvane" not in sdl_windows(h)
    h.call("set", body_loaded=True)
    settle(h, 2)
    assert "Export Body - Corvane" not in sdl_windows(h)

    # The title bar's close button.
    close = h.find("updates", "Close", "button")
    h.call("click", window="updates", x=close["center"][0], y=close["center"][1])
    settle(h)
    state = h.state()
    assert state["help_dialog"] == "none" and "updates" in state["closes"], state
    assert "Check for Updates - Corvane" not in sdl_windows(h)

    # The window's own button uses the same close state.
    done = h.find("manage_wardrobe", "DONE", "button")
    h.call("click", window="manage_wardrobe", x=done["center"][0], y=done["center"][1])
    settle(h)
    assert not h.state()["manage_wardrobe_open"]
    assert "Manage Wardrobe - Corvane" not in sdl_windows(h)

    # The window system's close, injected: Settings forgets the measured size.
    h.call("system_close", window="settings")
    settle(h)
    state = h.state()
    assert not state["settings_open"] and state["cache_size"] is None, state
    assert "Settings - Corvane" not in sdl_windows(h)
    h.call("system_close", window="import_body")
    settle(h)
    state = h.state()
    assert not state["import_open"] and "import_body" in state["closes"], state
    # Reopened, Settings measures again.
    h.call("set", settings_open=True)
    settle(h)
    state = h.state()
    assert state["measurements"] == 2 and state["cache_size"] == 4096, state
    assert tuple(sdl_windows(h)["Settings - Corvane"]["size"]) == (760, 614)


def check_pointer_and_repaint(h):
    h.call("press", window="feedback", x=40, y=200, down=True)
    settle(h, 2)
    assert h.state()["pointer_held"]
    h.call("press", window="feedback", x=40, y=200, down=False)
    settle(h, 2)
    assert not h.state()["pointer_held"]

    h.call("set", update_checking=True)
    settle(h, 2)
    assert 0.15 in h.state()["repaint_afters"]
    h.call("set", update_checking=False)
    h.state()
    settle(h, 2)
    assert 0.15 not in h.state()["repaint_afters"]


def check_embedded(h):
    h.call("set", manage_wardrobe_open=True, help_dialog="updates", export_body_open=True)
    h.call("embed", on=True)
    settle(h)
    assert list(sdl_windows(h)) == [MAIN_TITLE], list(sdl_windows(h))
    main_labels = [r["value"] for r in h.widgets("main")["widgets"]["rows"] if r["role"] == "label"]
    settings_labels = [r["value"] for r in h.widgets("settings")["widgets"]["rows"] if r["role"] == "label"]
    assert "Settings test content" in settings_labels and "Settings test content" not in main_labels
    _, shot = h.screenshot("main", "embedded")
    assert shot.size == (1400, 900), shot.size
    # The system's close cannot reach an embedded window.
    h.call("system_close", window="settings")
    settle(h)
    assert h.state()["settings_open"]
    # Its close button still closes it (Send Feedback, the last shown, lies on top).
    close = h.find("feedback", "Close", "button")
    h.call("click", window="feedback", x=close["center"][0], y=close["center"][1])
    settle(h)
    assert not h.state()["feedback_open"]
    h.call("embed", on=False)
    h.call("frames", count=1)
    windows = sdl_windows(h)
    assert "Settings - Corvane" in windows and "Manage Wardrobe - Corvane" in windows, list(windows)
    assert tuple(windows["Settings - Corvane"]["size"]) == (760, 614)
    h.screenshot("main", "main_after_embedding")


def check_main_close(h):
    """The main window's close request, cancelled, keeps the program running; uncancelled, it
    ends the program."""
    h.call("set", keep_main_open=True)
    h.call("system_close", window="main")
    settle(h)
    state = h.state()
    assert state["main_closes_cancelled"] == 1, state
    assert MAIN_TITLE in sdl_windows(h)
    h.call("set", keep_main_open=False)
    h.control.send("system_close", window="main")
    assert h.wait_exit() == 0


def main():
    program = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else PROGRAM
    with e2e.Gallery(name="window_host", program=program) as h:
        check_table(h)
        check_first_sizes(h)
        check_reopening(h)
        check_closing(h)
        check_pointer_and_repaint(h)
        check_embedded(h)
        check_main_close(h)
    print("secondary windows: ok")


if __name__ == "__main__":
    main()
