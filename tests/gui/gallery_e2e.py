#!/usr/bin/env python3
"""End-to-end test of the GUI layer: runs corvane-gui-gallery under xvfb-run and drives it
through its control channel (JSON lines on stdin/stdout).

Checks: the widget rows (role, label, value, rectangles) of each window; a pointer click on
a check box in a secondary window; a key sequence typed into a text field; an accessibility
click on a button scrolled out of view, after scrolling it in; screenshots decoding to each
window's size in pixels (also at another zoom); embedded windows drawn inside the main one
with their origin; and the CPU cost of a frame (reported, not asserted).

Usage: gallery_e2e.py path/to/corvane-gui-gallery [--keep-screens DIR]
"""
import json
import os
import queue
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

TIMEOUT = 120


class Gallery:
    def __init__(self, binary, extra_args=()):
        self.proc = subprocess.Popen(
            ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", binary, *extra_args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()
        self.stderr = []
        threading.Thread(target=self._read_err, daemon=True).start()
        ready = self._wait(lambda m: m.get("ready"))
        self.samples = ready["samples"]

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def _read_err(self):
        for line in self.proc.stderr:
            self.stderr.append(line)

    def _wait(self, predicate):
        while True:
            line = self.lines.get(timeout=TIMEOUT)
            if line is None:
                raise AssertionError("the gallery ended early: " + "".join(self.stderr[-20:]))
            message = json.loads(line)
            if predicate(message):
                return message

    def call(self, cmd, **args):
        request = {"id": self.next_id, "cmd": cmd, **args}
        self.next_id += 1
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        answer = self._wait(lambda m: m.get("id") == request["id"])
        if not answer["ok"]:
            raise AssertionError(f"{cmd} failed: {answer.get('error')}")
        return answer

    def widgets(self, window):
        return self.call("widgets", window=window)

    def find(self, window, label, role=None):
        rows = [r for r in self.widgets(window)["widgets"]["rows"]
                if r["label"] == label and (role is None or r["role"] == role)]
        assert len(rows) == 1, f"{len(rows)} widgets labelled {label!r} ({role}) in {window}"
        return rows[0]

    def state(self):
        return self.call("state")["state"]

    def close(self):
        self.call("quit")
        assert self.proc.wait(timeout=TIMEOUT) == 0, "".join(self.stderr[-20:])


def decode_png(path, pixels=True):
    """Width, height and RGBA rows of an 8-bit RGBA PNG (the screenshots' format). Without
    `pixels` the image data is only inflated and its length checked (unfiltering in Python
    is slow for the large windows)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, "bad chunk CRC"
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert (depth, color) == (8, 6), "expected 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    assert len(raw) == height * (stride + 1), "image data does not match the size"
    if not pixels:
        return width, height, None
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(row))
        previous = row
    return width, height, rows


def pixel(rows, x, y):
    return tuple(rows[y][x * 4:x * 4 + 4])


def center(row):
    return row["center"][0], row["center"][1]


def check_screens(g, screens, label):
    sizes = {}
    for window in ("main", "a", "b"):
        path = os.path.join(screens, f"{label}_{window}.png")
        answer = g.call("screenshot", window=window, path=path)
        full = window != "main" and label == "zoom1"
        width, height, rows = decode_png(path, pixels=full)
        assert (width, height) == (answer["width"], answer["height"])
        widgets = g.widgets(window)["widgets"]
        ppp = widgets["pixels_per_point"]
        expected = (round(widgets["size"][0] * ppp), round(widgets["size"][1] * ppp))
        assert abs(width - expected[0]) <= 1 and abs(height - expected[1]) <= 1, (window, width, height, expected)
        if full:
            # The theme's window colour fills the background; the content adds many more colours.
            colours = {pixel(rows, x, y) for y in range(0, height, 7) for x in range(0, width, 7)}
            assert (14, 16, 24, 255) in colours, window
            assert len(colours) > 20, f"{window} looks blank"
        sizes[window] = (width, height)
    return sizes


def main():
    binary = sys.argv[1]
    keep = sys.argv[sys.argv.index("--keep-screens") + 1] if "--keep-screens" in sys.argv else None
    screens = keep or tempfile.mkdtemp(prefix="gallery-screens-")
    g = Gallery(binary)
    try:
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
        assert g.state()["a_blur"] is True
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
        sizes = check_screens(g, screens, "zoom1")
        assert sizes == {"main": (1400, 900), "a": (520, 474), "b": (760, 594)}, sizes
        g.call("zoom", value=1.5)
        g.call("frames", count=3)
        sizes = check_screens(g, screens, "zoom15")
        assert sizes["a"] == (780, 711), sizes
        assert g.widgets("a")["widgets"]["size"] == [520.0, 474.0]
        g.call("zoom", value=1.0)
        g.call("frames", count=3)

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
        # close button of the window on top closes it, uncovering the check box below.
        close_b = g.find("b", "Close", "button")
        g.call("click", window="b", x=center(close_b)[0], y=center(close_b)[1])
        assert g.state()["b_open"] is False
        g.call("click", window="a", x=center(box)[0], y=center(box)[1])
        assert g.state()["a_blur"] is False
        path = os.path.join(screens, "embedded_a.png")
        shot = g.call("screenshot", window="a", path=path)
        width, height, _ = decode_png(path)
        assert (width, height) == (shot["width"], shot["height"]) == (520, 474), (width, height)
        path = os.path.join(screens, "embedded_main.png")
        g.call("screenshot", window="main", path=path)
        assert decode_png(path, pixels=False)[:2] == (1400, 900)
        g.call("embed", on=False)
        g.call("frames", count=3)
        assert g.widgets("a")["widgets"]["embedded"] is False

        # The CPU cost of one gallery frame (all three windows), reported.
        bench = g.call("bench", frames=60)
        print(f"gallery frame at 1400x900, {g.samples}x multisampling: "
              f"{bench['cpu_ms_per_frame']:.2f} ms CPU (process), "
              f"{bench['ui_thread_cpu_ms_per_frame']:.2f} ms CPU (UI thread), "
              f"{bench['wall_ms_per_frame']:.2f} ms wall")
        g.close()
    except BaseException:
        g.proc.kill()
        print("".join(g.stderr[-40:]), file=sys.stderr)
        raise
    print("gallery end-to-end: ok")


if __name__ == "__main__":
    main()
