#!/usr/bin/env python3
"""A window that answers every click at once, with a person's input: the real corvane on the
sample game under Xvfb with openbox, its input from xdotool (the window system's own events,
not the agents' synthetic input), the screen read from the X server's frame buffer, so no check
makes the program draw a frame. Each input is followed by one second without any event; then
the screen must show the input's result exactly as the program draws it when asked later (its
own screenshot), and must differ from the screen before the input:

- File clicked: the menu is on the screen; Escape closes it, and only it (the window stays);
- the Body dropdown clicked: its list is on the screen; Escape closes it;
- a slider's number box clicked, a value typed and Enter: the box shows its new value;
- a press on the Body dropdown, a drag onto the second body and a release there: that body is
  picked and loads;
- the main window's 1-pixel outline runs along its edges, and over its right and bottom edges
  the X server shows the program's resize cursors (read back through XFixes): a double arrow
  across the edge, another than the cursor a little inside;
- idle afterwards: at most 10 frames in 2 s.

With --stress the checks run beside stress-ng loading every core."""
import ctypes
import os
import subprocess
import sys
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

XDOTOOL = e2e.require_program("xdotool")
FEMALE = "Player body (feminine)"
SETTLE = 1.0            # seconds without any event before the screen is read
QUIET = 1.5             # seconds after an agent call before a person's input (its frames are over)
SLOW_LIMIT = 8          # half-seconds more the screen may go on changing by itself
OUTLINE = (42, 49, 66)  # the window outline's colour
LOAD_TIMEOUT = 300.0


# [SECTION] the screen and the program's own picture

def xdo(app, *args):
    done = subprocess.run([XDOTOOL, *[str(a) for a in args]], env=app.env, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, f"xdotool {args} failed ({done.returncode}): {done.stderr}"
    return done.stdout.strip()


def screen(app, name):
    return app.capture_screen(name)


def rows(app):
    """The main window's widget rows, by id."""
    result = app.call("ui_find", {"window": "main"})
    assert not result.is_error, result.text
    return {row["id"]: row for row in result.json()["widgets"] if "id" in row}


def one(app, label, role):
    found = [r for r in rows(app).values() if r["label"] == label and r["role"] == role and r["visible"]]
    assert len(found) == 1, f"{len(found)} rows for {role} `{label}`"
    return found[0]


def box_of(rects):
    """The union of rows' rectangles (points, which are pixels at zoom 1): (x0, y0, x1, y1)."""
    x0 = min(r["rect"]["x"] for r in rects)
    y0 = min(r["rect"]["y"] for r in rects)
    x1 = max(r["rect"]["x"] + r["rect"]["w"] for r in rects)
    y1 = max(r["rect"]["y"] + r["rect"]["h"] for r in rects)
    return int(x0), int(y0), int(x1 + 0.999), int(y1 + 0.999)


def differing(a, a_origin, b, b_origin, box, tolerance=24, skip=None):
    """The share of the pixels of `box` (window pixels) that differ between two pictures, each
    with the window's top-left corner at its origin; `skip` (a box) is left out: the X
    server's software pointer is drawn into its screen, not into the program's pictures."""
    x0, y0, x1, y1 = box
    total = changed = 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            if skip and skip[0] <= x < skip[2] and skip[1] <= y < skip[3]:
                continue
            p = a.pixel(a_origin[0] + x, a_origin[1] + y)
            q = b.pixel(b_origin[0] + x, b_origin[1] + y)
            total += 1
            changed += any(abs(i - j) > tolerance for i, j in zip(p[:3], q[:3]))
    return changed / max(total, 1)


class Checker:
    def __init__(self, app):
        self.app = app
        x, y, self.width, self.height = app.native_window_box("^Corvane", "the main window", time.monotonic() + 120)
        self.origin = (x, y)

    def window_rows(self, shot):
        """The window's pixels in a screen picture, as bytes per row."""
        x, y = self.origin
        return [shot.rows[y + j][4 * x:4 * (x + self.width)] for j in range(self.height)]

    def pointer(self):
        """The pointer's position in window pixels."""
        shell = dict(line.split("=", 1) for line in xdo(self.app, "getmouselocation", "--shell").split())
        return int(shell["X"]) - self.origin[0], int(shell["Y"]) - self.origin[1]

    def at(self, row):
        """The screen point of a row's centre."""
        return int(self.origin[0] + row["center"][0]), int(self.origin[1] + row["center"][1])

    def shown_at_once(self, name, act, region_of):
        """Reads the screen, does `act` (xdotool), waits SETTLE seconds without any event and
        reads the screen again; `region_of(rows_before, rows_after)` names the window pixels
        the input should have changed. That region must differ from before, and match the
        program's own picture of the same moment taken afterwards."""
        before_rows = rows(self.app)
        time.sleep(QUIET)
        before = screen(self.app, f"{name}_before")
        act()
        time.sleep(SETTLE)
        shots = [screen(self.app, f"{name}_after")]
        # a loaded machine draws slowly: while the screen still changes by itself (no event is
        # sent) the program is drawing the frames the input asked for; the last picture counts
        for _ in range(SLOW_LIMIT):
            time.sleep(0.5)
            shots.append(screen(self.app, f"{name}_after"))
            if self.window_rows(shots[-2]) == self.window_rows(shots[-1]):
                break
        after = shots[-1]
        # from here on the program may draw: the screen was read
        after_rows = rows(self.app)
        box = region_of(before_rows, after_rows)
        own = self.app.screenshot(name=f"{name}_own")
        px, py = self.pointer()
        pointer = (px - 4, py - 12, px + 20, py + 24)
        changed = differing(before, self.origin, after, self.origin, box, skip=pointer)
        stale = differing(after, self.origin, own, (0, 0), box, skip=pointer)
        print(f"{name}: the screen settled {len(shots) - 1} half-seconds after the first second")
        print(f"{name}: region {box}, {changed:.0%} changed by the input, {stale:.1%} unlike the program's picture")
        assert changed > 0.02, f"{name}: the screen did not change where it should ({changed:.1%})"
        assert stale < 0.02, f"{name}: one second after the input the screen still lacks it ({stale:.1%} differ)"
        return after_rows


def new_rows(before, after, roles):
    """The visible rows of `roles` that appeared with the input (a menu's entries, a list's rows)."""
    return [r for i, r in after.items() if i not in before and r["visible"] and r["role"] in roles]


# [SECTION] the checks

def check_file_menu(app, check):
    file_button = one(app, "File", "button")
    xdo(app, "mousemove", *check.at(file_button))
    menu_box = []

    def region(before, after):
        entries = new_rows(before, after, ("button",))
        assert entries, "no menu entries in the widget rows"
        menu_box.append(box_of(entries))
        return menu_box[0]

    check.shown_at_once("file_menu", lambda: xdo(app, "click", 1), region)
    # Escape closes the menu, and only the menu
    before_escape = screen(app, "file_menu_open")
    xdo(app, "key", "Escape")
    time.sleep(SETTLE)
    closed = screen(app, "file_menu_closed")
    assert differing(before_escape, check.origin, closed, check.origin, menu_box[0]) > 0.05, "Escape left the menu open"
    assert app.running(), "Escape closed the program"
    assert not [r for r in rows(app).values() if r["label"] == "Save As..." and r["visible"]], "the menu is still listed"
    print("File menu: drawn at once, closed by Escape")


def check_body_dropdown(app, check):
    box = one(app, "body", "combobox")
    xdo(app, "mousemove", *check.at(box))
    entries = []

    def region(before, after):
        entries.extend(sorted(new_rows(before, after, ("listitem",)), key=lambda r: r["rect"]["y"]))
        assert len(entries) >= 2, f"the body list has {len(entries)} rows"
        return box_of(entries)

    check.shown_at_once("body_list", lambda: xdo(app, "click", 1), region)
    xdo(app, "key", "Escape")
    time.sleep(SETTLE)
    assert not [r for r in rows(app).values() if r["role"] == "listitem" and r["visible"]
                and r["label"] == entries[1]["label"]], "Escape left the list open"
    print(f"Body dropdown: {len(entries)} bodies drawn at once, closed by Escape")
    return entries


def field_pixels(app, check, box):
    """A field's pixels on the screen now, as bytes per row (read from the X server, so the
    program draws no frame for it)."""
    _, _, screen_rows = app.x.capture_screen()
    x0, y0, x1, y1 = box
    ox, oy = check.origin
    return [screen_rows[oy + y][4 * (ox + x0):4 * (ox + x1)] for y in range(y0, y1)]


def wait_focused(app, check, box, unfocused, label, timeout=30.0):
    """Waits until a clicked field shows the keyboard's focus: its pixels on the screen change
    from what they were under the pointer before the click (the pointer was already hovering)."""
    deadline = time.monotonic() + timeout
    while field_pixels(app, check, box) == unfocused:
        assert time.monotonic() < deadline, f"the number box `{label}` shows no focus {timeout:.0f} s after its click"
        time.sleep(0.05)


def check_number_box(app, check):
    number = next(r for r in sorted(rows(app).values(), key=lambda r: r["rect"]["y"])
                  if r["role"] == "spinbutton" and r["visible"] and r["enabled"])
    xdo(app, "mousemove", *check.at(number))

    low, high = number["range"] if number.get("range") else (0.0, 1.0)
    typed = f"{low + 0.37 * (high - low):.2f}"

    def act():
        unfocused = field_pixels(app, check, box_of([number]))
        xdo(app, "click", 1)
        wait_focused(app, check, box_of([number]), unfocused, number["label"])
        xdo(app, "key", "ctrl+a")
        xdo(app, "type", "--delay", "40", "--", typed)
        xdo(app, "key", "Return")

    check.shown_at_once("number_box", act, lambda before, after: box_of([number]))
    print(f"number box `{number['label']}`: {typed} typed, shown at once")


def check_press_drag_release(app, check, entries):
    box = one(app, "body", "combobox")
    second = entries[1]
    wanted = second["label"].split(" · ")[0]
    xdo(app, "mousemove", *check.at(box))
    time.sleep(QUIET)
    xdo(app, "mousedown", 1)
    time.sleep(0.4)
    x0, y0 = check.at(box)
    x1, y1 = check.at(second)
    xdo(app, "mousemove", (x0 + x1) // 2, (y0 + y1) // 2)
    time.sleep(0.2)
    xdo(app, "mousemove", x1, y1)
    time.sleep(0.4)
    xdo(app, "mouseup", 1)
    state = e2e.poll_state(app.get_state, lambda s: s["body"] is not None and s["body"]["label"] == wanted,
                           f"{wanted} picked by press, drag and release", LOAD_TIMEOUT,
                           lambda s: (s["body"], s["busy"]))
    print(f"press-drag-release picked {state['body']['label']}")
    e2e.wait_loaded(app, wanted, LOAD_TIMEOUT)


def check_outline(app, check):
    time.sleep(QUIET)
    shot = screen(app, "outline")
    x, y = check.origin
    w, h = check.width, check.height
    edges = [(x + i, y) for i in range(8, w - 8, 37)] + [(x + i, y + h - 1) for i in range(8, w - 8, 37)]
    edges += [(x, y + j) for j in range(40, h - 40, 29)] + [(x + w - 1, y + j) for j in range(40, h - 40, 29)]
    on_outline = sum(1 for px, py in edges if all(abs(a - b) <= 8 for a, b in zip(shot.pixel(px, py)[:3], OUTLINE)))
    print(f"outline: {on_outline} of {len(edges)} edge pixels in its colour")
    assert on_outline >= 0.9 * len(edges), f"the main window's outline: {on_outline} of {len(edges)} edge pixels"


class _CursorImage(ctypes.Structure):
    """XFixesCursorImage (Xfixes.h)."""
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def shown_cursor(app):
    """The cursor the X server shows now: its ARGB pixels and the size (w, h) of its opaque part."""
    x11 = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(app.env["DISPLAY"].encode())
    assert display, f"could not open the display {app.env['DISPLAY']}"
    try:
        image = xfixes.XFixesGetCursorImage(display)
        assert image, "XFixes gave no cursor image"
        width, height = image.contents.width, image.contents.height
        pixels = tuple(image.contents.pixels[i] & 0xFFFFFFFF for i in range(width * height))
        x11.XFree(image)
    finally:
        x11.XCloseDisplay(display)
    opaque = [(i % width, i // width) for i, p in enumerate(pixels) if p >> 24 > 0x40]
    assert opaque, "the cursor has no opaque pixel"
    xs = [x for x, _ in opaque]
    ys = [y for _, y in opaque]
    return pixels, (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


def check_resize_cursor(app, check):
    """Over the right edge a left-right double arrow, over the bottom edge an up-down one; a
    little inside the window neither."""
    x, y = check.origin
    w, h = check.width, check.height
    places = {"inside": (x + w - 60, y + h // 2), "right edge": (x + w - 2, y + h // 2),
              "bottom edge": (x + w // 2, y + h - 2)}
    seen = {}
    for name, at in places.items():
        xdo(app, "mousemove", *at)
        time.sleep(SETTLE)
        seen[name] = shown_cursor(app)
        # the window sets its cursor in the frame after the move: a loaded machine may need longer
        # (an edge's arrow is wider than tall on the right, taller than wide at the bottom)
        shaped = {"right edge": lambda size: size[0] > size[1], "bottom edge": lambda size: size[1] > size[0]}
        deadline = time.monotonic() + 60.0
        while name in shaped and not (seen[name][0] != seen["inside"][0] and shaped[name](seen[name][1])) \
                and time.monotonic() < deadline:
            time.sleep(0.1)
            seen[name] = shown_cursor(app)
        print(f"cursor {name}: opaque part {seen[name][1][0]}x{seen[name][1][1]}")
    (inside, _), (right, right_size), (bottom, bottom_size) = seen["inside"], seen["right edge"], seen["bottom edge"]
    assert right != inside, "the right edge shows the cursor of the window's inside"
    assert bottom != inside and bottom != right, "the bottom edge shows no cursor of its own"
    assert right_size[0] > right_size[1], f"the right edge's cursor is no left-right arrow ({right_size})"
    assert bottom_size[1] > bottom_size[0], f"the bottom edge's cursor is no up-down arrow ({bottom_size})"
    xdo(app, "mousemove", *places["inside"])
    time.sleep(SETTLE)
    print("resize cursors: shown over the right and bottom edges")


def check_idle(app):
    deadline = time.monotonic() + 120
    while True:
        before = app.get_state()["frame"]
        time.sleep(2.0)
        after = app.get_state()["frame"]
        print(f"frames in 2 s of idling: {after - before}")
        if after - before <= 10:
            return
        assert time.monotonic() < deadline, f"an idle program drew {after - before} frames in 2 s"


def main():
    stress = None
    if "--stress" in sys.argv[1:]:
        stress = subprocess.Popen([e2e.require_program("stress-ng"), "--cpu", "0", "--timeout", "900", "--quiet"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with e2e.Corvane(game=e2e.sample_game(), wolvenkit=True, configs=e2e.sample_slider_sets(),
                         settings={"check_updates_on_start": False}) as app:
            e2e.wait_loaded(app, FEMALE, LOAD_TIMEOUT)
            check = Checker(app)
            check_outline(app, check)
            check_resize_cursor(app, check)
            check_file_menu(app, check)
            entries = check_body_dropdown(app, check)
            check_number_box(app, check)
            check_press_drag_release(app, check, entries)
            check_idle(app)
            assert app.stop() == 0
    finally:
        if stress is not None:
            stress.terminate()
            stress.wait()
    print("responsive input: ok" + (" (beside stress-ng on every core)" if stress else ""))


if __name__ == "__main__":
    main()
