#!/usr/bin/env python3
"""End-to-end test of the GUI layer: runs corvane-gui-gallery through the end-to-end harness
(its own X server with openbox) and drives it through its control channel (JSON lines on
stdin/stdout).

Checks: the widget rows (role, label, value, rectangles) of each window; a pointer click on
a check box in a secondary window; a key sequence typed into a text field; an accessibility
click on a button scrolled out of view, after scrolling it in; screenshots decoding to each
window's size in pixels (also at another zoom); the secondary windows' frames (outline, title
bar, the close button's hover fill under a synthetic pointer) at zoom 1 and 1.5, the fixed
window following the zoom; embedded windows drawn inside the main one with their origin, and
their close button reporting the click; a native window closed by its close button; and the
CPU cost of a frame (reported, not asserted).

Usage: gallery_e2e.py path/to/corvane-gui-gallery
Screenshots are kept in <build>/e2e-screens/gallery_e2e/.
"""
import os
import sys
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."))
from testkit import e2e  # noqa: E402


def center(row):
    return row["center"][0], row["center"][1]


def check_screens(g, label):
    sizes = {}
    for window in ("main", "a", "b"):
        full = window != "main" and label == "zoom1"
        answer, shot = g.screenshot(window, f"{label}_{window}", pixels=full)
        width, height = shot.size
        assert (width, height) == (answer["width"], answer["height"])
        widgets = g.widgets(window)["widgets"]
        ppp = widgets["pixels_per_point"]
        expected = (round(widgets["size"][0] * ppp), round(widgets["size"][1] * ppp))
        assert abs(width - expected[0]) <= 1 and abs(height - expected[1]) <= 1, (window, width, height, expected)
        if full:
            # The theme's window colour fills the background; the content adds many more colours.
            colours = shot.colours(step=7)
            assert (14, 16, 24, 255) in colours, window
            assert len(colours) > 20, f"{window} looks blank"
        sizes[window] = (width, height)
    return sizes


OUTLINE = (42, 49, 66)
TITLE_BAR = (8, 9, 14)
CLOSE_HOVER = (255, 69, 90)


def check_frame(g, window, label):
    """The window's frame with the pointer on its close button: a 1-pixel outline in the
    outline colour around the whole window, the title bar's fill with the title in it, and the
    close button at the top right lit red."""
    rows = g.widgets(window)["widgets"]
    ppp = rows["pixels_per_point"]
    width_pt = rows["size"][0]
    close = g.find(window, "Close", "button")
    x0, y0, x1, y1 = close["rect"]
    assert (x1, x1 - x0, y1 - y0) == (width_pt, 46, 30), close["rect"]
    title = [r for r in rows["rows"] if r["role"] == "label" and r["value"] in ("Gallery Settings", "Gallery Lists")]
    assert len(title) == 1 and title[0]["rect"][3] < y1, title
    # The wheel command moves the pointer before its (here empty) wheel step: a hover.
    g.call("wheel", window=window, x=x0 + 5, y=y0 + 5, dy=0)
    g.call("frames", count=2)
    _, shot = g.screenshot(window, f"{label}_{window}_close_hover")
    width, height = shot.size

    def at(x, y):
        return shot.pixel(min(int(x * ppp), width - 1), min(int(y * ppp), height - 1))[:3]

    for x, y in ((0, height // 2), (width - 1, height // 2), (width // 2, 0), (width // 2, height - 1)):
        assert shot.pixel(x, y)[:3] == OUTLINE, (window, label, x, y, shot.pixel(x, y))
    # Just inside the outline: the window or the bar, not a fringe of the outline.
    assert shot.pixel(1, height // 2)[:3] == (14, 16, 24), (window, label, shot.pixel(1, height // 2))
    assert at(x0 - 20, (y0 + y1) / 2) == TITLE_BAR, (window, label, at(x0 - 20, (y0 + y1) / 2))
    assert at(x0 + 3, y0 + 3) == CLOSE_HOVER, (window, label, at(x0 + 3, y0 + 3))
    assert at(x0 - 3, y0 + 3) != CLOSE_HOVER
    # The fill reaches the window's top edge, below the outline.
    assert at(x0 + 3, 1.5) == CLOSE_HOVER, (window, label, at(x0 + 3, 1.5))
    # Off the button again, for the screenshots that follow.
    g.call("wheel", window=window, x=width_pt / 2, y=(y0 + y1) / 2 + 200, dy=0)


def main():
    binary = os.path.abspath(sys.argv[1])
    with e2e.Gallery(program=binary) as g:
        print(f"surface samples: {g.samples}")

        # Widget rows of the main window: roles, labels, values, rectangles, states.
        main_rows = g.widgets("main")["widgets"]
        assert main_rows["size"] == [1400.0, 900.0], main_rows["size"]
        rows = main_rows["rows"]
        by_label = {}
        for r in rows:
            by_label.setdefault((r["role"], r["label"]), r)
        expected = [("tab", "Body"), ("tab", "General"), ("button", "Mesh: wireframe"),
                    ("button", "Reset view (Home)"), ("button", "DEPLOY MOD"), ("button", "EXPORT"),
                    ("disclosuretriangle", "Fit"), ("checkbox", "High contrast"), ("slider", "Intensity"),
                    ("spinbutton", "Value"), ("textinput", "Mod name"), ("combobox", "On start, open"),
                    ("link", "Open the user guide"), ("canvas", "3D preview"), ("button", "Minimize"),
                    ("button", "Close"), ("colorwell", "Garment colour"), ("image", "app icon")]
        for key in expected:
            assert key in by_label, f"missing {key}"
        assert by_label[("tab", "Body")]["toggled"] is True
        assert by_label[("button", "EXPORT")]["enabled"] is False
        assert by_label[("combobox", "On start, open")]["value"] == "body"
        assert by_label[("slider", "Intensity")]["range"] == [0.0, 2.0]
        assert any(r["role"] == "label" and r["value"] == "Building mod..." and r["label"] is None for r in rows)
        deploy = by_label[("button", "DEPLOY MOD")]
        x0, y0, x1, y1 = deploy["rect"]
        assert (y1 - y0) == 36 and x1 > x0
        # Reading order: top to bottom.
        tops = [round(r["rect"][1]) for r in rows]
        assert tops == sorted(tops)

        # A pointer click on a check box in a secondary window toggles it.
        box = g.find("a", "Enable preview blur", "checkbox")
        assert box["toggled"] is False
        g.call("click", window="a", x=center(box)[0], y=center(box)[1])
        # The click's release is handed over before the window's frame that reads it: wait for
        # that frame rather than reading the state at once.
        deadline = time.monotonic() + 60
        while g.state()["a_blur"] is not True:
            assert time.monotonic() < deadline, "the click did not toggle the check box"
            g.call("frames", window="a", count=2)
        assert g.find("a", "Enable preview blur", "checkbox")["toggled"] is True

        # A key sequence types into a text field of a secondary window.
        field = g.find("a", "Mod name", "textinput")
        g.call("click", window="a", x=center(field)[0], y=center(field)[1])
        g.call("type_keys", window="a", text="corvane-mod")
        g.call("key", window="a", combo="Backspace")
        assert g.state()["a_mod_name"] == "corvane-mo", g.state()["a_mod_name"]
        g.call("key", window="a", combo="Ctrl+A")
        g.call("type_keys", window="a", text="body")
        g.call("key", window="a", combo="Enter")
        assert g.state()["a_mod_name"] == "body"
        assert g.find("a", "Mod name", "textinput")["value"] == "body"

        # An accessibility click on a button scrolled out of view, after scrolling it in.
        far = g.find("main", "FAR BUTTON", "button")
        assert far["visible"] is False
        g.call("action", window="main", widget=far["id"], action="scroll_into_view")
        g.call("frames", count=2)
        far = g.find("main", "FAR BUTTON", "button")
        assert far["visible"] is True
        g.call("action", window="main", widget=far["id"], action="click")
        assert g.state()["far_clicks"] == 1
        # The same in a secondary window's list.
        last = g.find("b", "LAST ROW BUTTON", "button")
        assert last["visible"] is False
        g.call("action", window="b", widget=last["id"], action="scroll_into_view")
        g.call("frames", count=2)
        assert g.find("b", "LAST ROW BUTTON")["visible"] is True
        g.call("action", window="b", widget=last["id"], action="click")
        assert g.state()["b_last_clicks"] == 1

        # Screenshots decode to each window's size in pixels, at zoom 1 and 1.5.
        sizes = check_screens(g, "zoom1")
        assert sizes == {"main": (1400, 900), "a": (520, 474), "b": (760, 594)}, sizes
        check_frame(g, "a", "zoom1")
        check_frame(g, "b", "zoom1")
        g.call("zoom", value=1.5)
        g.call("frames", count=3)
        sizes = check_screens(g, "zoom15")
        assert sizes["a"] == (780, 711), sizes
        assert g.widgets("a")["widgets"]["size"] == [520.0, 474.0]
        check_frame(g, "a", "zoom15")
        check_frame(g, "b", "zoom15")
        g.call("zoom", value=1.0)
        g.call("frames", count=3)
        assert g.widgets("a")["widgets"]["size"] == [520.0, 474.0]

        # Embedded: the secondary windows draw inside the main one and report their origin.
        g.call("embed", on=True)
        g.call("frames", count=3)
        main_answer = g.widgets("main")
        frames = main_answer["embedded_frames"]
        assert len(frames) == 2, frames
        a = g.widgets("a")
        a_id = str(a["window_id"])
        assert a["widgets"]["embedded"] is True
        frame_rect = frames[a_id]["rect"]
        assert a["widgets"]["origin"] == frame_rect[:2], (a["widgets"]["origin"], frame_rect)
        assert a["widgets"]["size"] == [520.0, 474.0]
        box = g.find("a", "Enable preview blur", "checkbox")
        bx0, by0, bx1, by1 = box["rect"]
        assert frame_rect[0] <= bx0 and bx1 <= frame_rect[2] and frame_rect[1] <= by0 and by1 <= frame_rect[3]
        # Its rows are not in the main window's list any more.
        assert not any(r["label"] == "Enable preview blur" for r in main_answer["widgets"]["rows"])
        # Input to the embedded windows is real pointer input in main-window points: the
        # close button of the window on top reports its click and the gallery closes the
        # window, uncovering the check box below.
        close_b = g.find("b", "Close", "button")
        assert close_b["rect"][2] == frames[str(g.widgets("b")["window_id"])]["rect"][2]
        g.call("click", window="b", x=center(close_b)[0], y=center(close_b)[1])
        assert g.state()["b_open"] is False
        g.call("click", window="a", x=center(box)[0], y=center(box)[1])
        assert g.state()["a_blur"] is False
        answer, shot = g.screenshot("a", "embedded_a")
        assert shot.size == (answer["width"], answer["height"]) == (520, 474), shot.size
        _, shot = g.screenshot("main", "embedded_main", pixels=False)
        assert shot.size == (1400, 900), shot.size
        g.call("embed", on=False)
        g.call("frames", count=3)
        assert g.widgets("a")["widgets"]["embedded"] is False

        # A native window's close button asks the host to close it: the window's next frame
        # sees the close request.
        close_a = g.find("a", "Close", "button")
        g.call("click", window="a", x=center(close_a)[0], y=center(close_a)[1])
        g.call("frames", count=2)
        assert g.state()["a_open"] is False

        # The CPU cost of one gallery frame (the main window), reported.
        bench = g.call("bench", frames=60)
        print(f"gallery frame at 1400x900, {g.samples}x multisampling: "
              f"{bench['cpu_ms_per_frame']:.2f} ms CPU (process), "
              f"{bench['ui_thread_cpu_ms_per_frame']:.2f} ms CPU (UI thread), "
              f"{bench['wall_ms_per_frame']:.2f} ms wall")
        assert g.quit() == 0
    print("gallery end-to-end: ok")


if __name__ == "__main__":
    main()
