"""Checks the end-to-end scripts share: the get_state snapshot's keys, waiting for a loaded body,
polling the snapshot until a condition holds, and finding the 3D preview in a screenshot (by its clear colour in a Corvane screenshot, or by
its canvas widget in a test host's)."""

import time

PREVIEW_CLEAR = (7, 8, 12, 255)     # the preview's clear colour
PREVIEW_SCANLINE = (6, 7, 11, 255)  # the clear colour under a scanline (black at alpha 20)

# The get_state snapshot's 31 top-level keys, in their order.
STATE_KEYS = ["busy", "status", "game", "phantom_liberty", "wolvenkit_cli", "body", "slider_set", "sliders",
              "modified_bodies", "included_bodies", "active_bodies", "groups", "output", "wardrobe", "view",
              "inspector", "physics", "project", "project_title", "unsaved_changes", "settings", "windows",
              "export_body", "dialog", "window", "deploy_check", "mcp", "updates", "feedback", "frame", "perf"]
# The snapshot's `physics` (and the start of set_physics's answer), and its `walk`.
PHYSICS_KEYS = ["group", "enabled", "breasts", "glutes", "wardrobe", "cloth_in_mod", "build_note", "walking",
                "blend", "can_walk", "walk"]
WALK_KEYS = ["source", "clip", "cycle", "note", "mix"]
# What set_physics sets, in the order of its answer's `set`.
PHYSICS_SET_KEYS = ["enabled", "breasts", "glutes", "wardrobe", "cloth_in_mod"]
PERF_KEYS = ["frames", "frame_ms_median", "frame_ms_p95", "frame_ms_max"]


def check_state_keys(state):
    """The snapshot holds the 31 keys in their order, `physics` its keys, and `perf` the frame
    times' statistics (a running program has drawn frames)."""
    assert list(state) == STATE_KEYS, list(state)
    assert list(state["physics"]) == PHYSICS_KEYS and list(state["physics"]["walk"]) == WALK_KEYS, state["physics"]
    perf = state["perf"]
    assert perf is not None and list(perf) == PERF_KEYS and perf["frames"] >= 1, perf
    # the median is the element at n/2 and the 95th percentile at 95(n - 1)/100 of the sorted times:
    # with two frames the percentile is the shorter frame and the median the longer one
    assert 0 <= perf["frame_ms_median"] <= perf["frame_ms_max"], perf
    assert 0 <= perf["frame_ms_p95"] <= perf["frame_ms_max"], perf
    if perf["frames"] != 2:
        assert perf["frame_ms_median"] <= perf["frame_ms_p95"], perf


def check_physics_answer(answer, group):
    """A set_physics answer (a ToolResult): one text item of JSON, the physics keys, then
    `set_group` naming `group` and `set`; returns the parsed answer."""
    assert not answer.is_error, answer.content
    reply = answer.json()
    assert list(reply) == PHYSICS_KEYS + ["set_group", "set"], list(reply)
    assert reply["set_group"] == group and list(reply["set"]) == PHYSICS_SET_KEYS, reply
    return reply


def poll_state(get_state, predicate, what, timeout, detail=None):
    """Calls `get_state` (a snapshot source: a program's get_state, an SDK session's) until
    `predicate` holds of its answer, and returns that answer; after `timeout` seconds fails
    naming `what` with the last answer's `detail` (default: its busy text and status)."""
    deadline = time.monotonic() + timeout
    while True:
        state = get_state()
        if predicate(state):
            return state
        if time.monotonic() > deadline:
            shown = detail(state) if detail else f"busy {state.get('busy')!r}, status {state.get('status')}"
            raise AssertionError(f"{what} not reached after {timeout:g} s: {shown}")
        time.sleep(0.2)  # poll pacing only: the deadline above decides


def wait_loaded(app, label=None, timeout=300.0):
    """Waits until no task is busy and the loaded body's garments are listed (a V body's load
    starts the listing, whose status follows the load's); returns that get_state snapshot. A
    body must then be loaded and no longer loading; with `label` it must be that body, with
    "Loaded {label}" in the log."""
    state = app.wait_listed(timeout)
    assert state["body"] is not None, state
    if label is not None:
        assert state["body"]["label"] == label, state["body"]
        assert any(r["message"] == f"Loaded {label}" for r in app.log_records()), state["status"]
    assert state["body"]["loading"] is False, state["body"]
    return state


def preview_box(shot, row=None, column_inset=None):
    """The preview's rectangle in a screenshot, (left, top, right, bottom) in pixels: the run of
    clear-colour pixels across `row` (default: the middle row), and down one column of that run,
    `column_inset` pixels inside its left end (default: its middle)."""
    y = shot.height // 2 if row is None else row
    xs = [x for x in range(shot.width) if shot.pixel(x, y) in (PREVIEW_CLEAR, PREVIEW_SCANLINE)]
    assert xs, f"no preview in row {y}"
    x = (xs[0] + xs[-1]) // 2 if column_inset is None else xs[0] + column_inset
    ys = [yy for yy in range(shot.height) if shot.pixel(x, yy) in (PREVIEW_CLEAR, PREVIEW_SCANLINE)]
    return xs[0], ys[0], xs[-1], ys[-1]


def widget_box(row, ppp, shot):
    """A widget's rectangle (a row of a test host's widget list, in points) in the screenshot's
    pixels at `ppp` pixels per point, clipped to the screenshot."""
    x0, y0, x1, y1 = row["rect"]
    return (max(int(x0 * ppp), 0), max(int(y0 * ppp), 0), min(int(x1 * ppp), shot.width), min(int(y1 * ppp), shot.height))


def canvas_preview_box(host, shot, ppp):
    """The preview's rectangle in a test host's screenshot: its "3D preview" canvas widget."""
    return widget_box(host.find("main", "3D preview", "canvas"), ppp, shot)
