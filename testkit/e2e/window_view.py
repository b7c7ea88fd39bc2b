"""The windows as agents see them, for the end-to-end scripts: ui_find's widget lists and the
screenshot tool's pictures of the main and secondary windows. `client` is anything with the
Corvane's `call` (the Corvane itself, or an SdkSession for the official MCP SDK)."""
import math
import time

EMBED_ON = ("the secondary windows now open inside the main window; their widgets and clicks are in main-window "
            "points, and every ui_* tool reaches them")
EMBED_OFF = "the secondary windows open as windows of their own again"
NOT_DRAWN = "the {} window has not drawn a frame yet; ui_wait for a label in it, then retry"
NOT_OPEN = "the {} window is not open; use show_window"
DRAW_TIMEOUT = 60.0


def half_away(value):
    """A point rounded to whole points, halves away from zero (the rows' reading order)."""
    return int(math.copysign(math.floor(abs(value) + 0.5), value))


def find(client, **args):
    """ui_find: (answer, None) or (None, the error text)."""
    result = client.call("ui_find", args)
    return (None, result.text) if result.is_error else (result.json(), None)


def find_drawn(client, window, embedded=False, timeout=DRAW_TIMEOUT):
    """ui_find of `window` once it has drawn (embedded or as a window of its own); a window
    just opened or just switched answers the not-drawn text until then."""
    deadline = time.monotonic() + timeout
    while True:
        found, error = find(client, window=window)
        if found is not None and found["embedded"] == embedded:
            return found
        assert error in (None, NOT_DRAWN.format(window)), error
        assert time.monotonic() < deadline, f"the {window} window did not draw (embedded {embedded}): {error or found}"
        time.sleep(0.1)


def find_drawn_at_scale(client, window, scale, embedded=False):
    """find_drawn of `window` once it has drawn a frame at `scale` pixels per point: the widget
    list is the last drawn frame's, so after a change of ui_scale it follows one frame later
    than the window's state."""
    for _ in range(100):
        found = find_drawn(client, window, embedded)
        if found["pixels_per_point"] == scale:
            return found
        answer = client.call("ui_wait", {"frames": 1})
        assert not answer.is_error, answer.text
    found = find_drawn(client, window, embedded)
    assert found["pixels_per_point"] == scale, f"no frame of the {window} window drawn at ui_scale {scale}"
    return found


def show(client, window, **args):
    """show_window of `window` with `args` (open, tab)."""
    result = client.call("show_window", dict(args, window=window))
    assert not result.is_error, f"show_window {window}: {result.text}"


def window_screenshot(app, client, window, name):
    """The screenshot tool for `window` through `client` (its one image item), kept as
    <build>/e2e-screens/<script>/<name>.png; the decoded Png."""
    result = client.call("screenshot", {"window": window})
    assert not result.is_error, f"screenshot of {window}: {result.text}"
    return app.save_screenshot(name, result.image())


def check_reading_order(found):
    """ui_find's rows by whole-point top, then left (the rows whose place is not a number last)."""
    keys = [(half_away(w["rect"]["y"]), half_away(w["rect"]["x"]))
            for w in found["widgets"] if "rect" in w and w["rect"]["y"] is not None and w["rect"]["x"] is not None]
    assert keys and keys == sorted(keys), f"{found['window']}: rows not in reading order: {keys[:20]}"


def check_shot_size(shot, found):
    """The window's picture: its size in points times pixels_per_point, every pixel opaque."""
    ppp = found["pixels_per_point"]
    wanted = (round(found["size"][0] * ppp), round(found["size"][1] * ppp))
    assert abs(shot.width - wanted[0]) <= 1 and abs(shot.height - wanted[1]) <= 1, \
        f"{found['window']}: {shot.size} pixels for {found['size']} points at {ppp}"
    assert shot.opaque(), f"{found['window']}: a picture with transparent pixels"


def look_at(app, client, window, name):
    """ui_find and screenshot of an open window once it has drawn: (the answer, the Png)."""
    found = find_drawn(client, window)
    assert found["window"] == window and found["count"] == len(found["widgets"]) > 0, \
        {k: found[k] for k in ("window", "count")}
    assert all(w["window"] == window for w in found["widgets"])
    check_reading_order(found)
    shot = window_screenshot(app, client, window, name)
    check_shot_size(shot, found)
    return found, shot


def same_pixels(shot, main, left, top):
    """The share of `shot`'s pixels (every second one each way) equal to those of `main` from
    (left, top) on."""
    same = total = 0
    for y in range(0, shot.height, 2):
        if not 0 <= top + y < main.height:
            continue
        row, main_row = shot.rows[y], main.rows[top + y]
        for x in range(0, shot.width, 2):
            if 0 <= left + x < main.width:
                total += 1
                same += row[4 * x:4 * x + 4] == main_row[4 * (left + x):4 * (left + x) + 4]
    return same / max(total, 1)


def look_at_embedded(app, client, window, name, while_embedded=None):
    """With ui_embed_windows on: ui_find of the open `window` once it has drawn inside the main
    window (an origin, rectangles inside its box in main-window points) and its screenshot at
    its size; `while_embedded(answer, picture)`, when given, checks more before embedding is off
    again and the window has drawn on its own once more. (The answer, the Png.)"""
    on = client.call("ui_embed_windows", {"embed": True})
    assert not on.is_error and on.text == EMBED_ON, on.text
    found = find_drawn(client, window, embedded=True)
    left, top = found["origin"]
    width, height = found["size"]
    visible = [w for w in found["widgets"] if w.get("visible")]
    assert visible, f"no visible widget in the embedded {window} window"
    for w in visible:
        rect = w["rect"]
        assert left - 1 <= rect["x"] and rect["x"] + rect["w"] <= left + width + 1 and \
            top - 1 <= rect["y"] and rect["y"] + rect["h"] <= top + height + 1, (w, found["origin"], found["size"])
    shot = window_screenshot(app, client, window, name)
    check_shot_size(shot, found)
    if while_embedded is not None:
        while_embedded(found, shot)
    off = client.call("ui_embed_windows", {"embed": False})
    assert not off.is_error and off.text == EMBED_OFF, off.text
    find_drawn(client, window, embedded=False)
    return found, shot
