"""The UI-driving tools end to end, joined to the settings script's program start (its game, the
WolvenKit stand-in and the sample slider sets are linked and the start body is loaded by then):
through the official MCP SDK client at ui_scale 1.5, the nine ui_ tools drive the real windows
the way a user would, and each effect is read back from get_state, get_sliders or list_garments.

- tools/list lists the 57 tools, the nine driving tools among them.
- Settings is opened from the main window's File menu with ui_click_label; its Display tab is
  clicked and "Reduce motion and effects" set with ui_set_value, both as accessibility actions
  in the native window (get_state.settings.reduce_motion).
- ui_wait busy_null answers once the body select_body asked for has loaded.
- A body slider is set three ways, each read back with get_sliders: typed into its value box,
  dragged by its handle (method drag) and set by the accessibility action (method action);
  screenshots before and after.
- The Build pane's mod name field is cleared and retyped (get_state.output.mod_name); another
  body is picked in the body selector's combo box and loads.
- After the garment listing, the Include box of a Manage Wardrobe row the list has not laid
  out is ticked: the list is scrolled to the row first (list_garments shows the tick).
- ui_drag and ui_scroll on the 3D preview move its camera, ui_hover shows a tooltip, and
  ui_key Ctrl+N reaches the project shortcut (the unsaved-changes prompt, then cancelled).
- A shift-click on a Settings checkbox is refused with the plain-click text; with
  ui_embed_windows on the same click goes through as real pointer input (screenshots of the
  embedded window); the refusals for pointer-only tools, an unknown ui_ tool and a closed window.
- A wait under way when the main window is minimised (by the window manager: MCP answers one
  call at a time) is answered at once as a success; after app_window minimize a click and a
  screenshot are refused with the minimised text and ui_find still answers; then restore.

Screenshots: e2e-screens/settings_e2e/drive_*.png."""
import json
import re
import subprocess
import threading
import time

from testkit import e2e
from testkit.e2e.window_view import EMBED_OFF, EMBED_ON, find_drawn, find_drawn_at_scale, window_screenshot

DRIVE_TOOLS = ("ui_click", "ui_drag", "ui_scroll", "ui_hover", "ui_type", "ui_key", "ui_click_label",
               "ui_set_value", "ui_wait")
FEMALE = "Player body (feminine)"
MALE = "Player body (masculine)"
SCALE = 1.5
LOAD_TIMEOUT = 600.0
WAIT_TIMEOUT = 60.0
MINIMIZED_DRAWS_NOTHING = "the main window is minimized and draws nothing; app_window restore first"
SENT = "sent; get_state's window and dialog show the result next frame"
PLAIN_CLICK_ONLY = "only a plain click reaches the settings window (see the ui_click notes)"
POINTER_ONLY = ("{} needs real pointer input, which only reaches the main window; in the settings window use "
                "ui_click_label and ui_set_value, or ui_embed_windows first")
NO_WIDGET_EVER = "a label no window shows"


# [SECTION] calls

def drive(client, tool, args):
    """A driving tool's call that must succeed: its answer {"done", "frames", "notes"} (pretty
    JSON, keys in that order), as a dict."""
    result = client.call(tool, args)
    assert not result.is_error, f"{tool} {args}: {result.text}"
    assert result.text.startswith('{\n  "done": true,\n  "frames": '), result.text
    answer = result.json()
    assert list(answer) == ["done", "frames", "notes"] and answer["frames"] >= 1, answer
    print(f"{tool} {json.dumps(args)}: {answer['frames']} frames, notes {answer['notes']}")
    return answer


def refused(client, tool, args, text):
    result = client.call(tool, args)
    assert result.is_error and result.text == text, f"{tool} {args}: {result.result}"


def state_until(app, predicate, what, timeout=WAIT_TIMEOUT):
    return e2e.poll_state(app.get_state, predicate, what, timeout)


def rows(client, window, **query):
    """ui_find's widget objects of an open window once it has drawn, matching `query`."""
    found = find_drawn(client, window, embedded=query.pop("embedded", False))
    if query:
        result = client.call("ui_find", dict(query, window=window))
        assert not result.is_error, result.text
        found = result.json()
    return found["widgets"]


def one_row(client, window, label, role):
    found = [w for w in rows(client, window, label=label, role=role, exact=True) if not w.get("offscreen")]
    assert len(found) == 1, f"{window}: {len(found)} rows for {role} `{label}`: {found}"
    return found[0]


def centre(row):
    rect = row["rect"]
    return rect["x"] + rect["w"] / 2, rect["y"] + rect["h"] / 2


def garments(client):
    result = client.call("list_garments", {})
    assert not result.is_error, result.text
    return result.json()


def included(garment_rows, name):
    return next(row["include"] for row in garment_rows if row["name"] == name)


def slider_value(client, label):
    result = client.call("get_sliders", {})
    assert not result.is_error, result.text
    return next(s["value"] for s in result.json() if s["label"] == label)


# [SECTION] the checks

def check_tool_list(app, sdk):
    tools = sdk.list_tools()
    names = [tool["name"] for tool in tools]
    assert len(tools) == 57 and len(set(names)) == 57, names
    assert set(DRIVE_TOOLS) <= set(names), set(DRIVE_TOOLS) - set(names)
    print(f"tools/list through the SDK: {len(tools)} tools")


def check_scale(app, sdk):
    answer = sdk.call("set_options", {"ui_scale": SCALE})
    assert not answer.is_error and answer.json()["ui_scale"] == SCALE, answer.text
    state_until(app, lambda s: s["window"]["pixels_per_point"] == SCALE and s["window"]["size"] == [1400, 900],
                f"the main window at ui_scale {SCALE}")
    find_drawn_at_scale(sdk, "main", SCALE)


def open_settings_from_menu(app, sdk):
    """File > Settings... in the main window, clicked as a user clicks."""
    answer = drive(sdk, "ui_click_label", {"label": "File", "role": "button"})
    assert answer["notes"][0].startswith("clicked button `File` at (") and \
        answer["notes"][-1] == "ui_click_label `File`", answer["notes"]
    drive(sdk, "ui_wait", {"label": "Settings...", "role": "button", "timeout_ms": 10000})
    drive(sdk, "ui_click_label", {"label": "Settings...", "role": "button"})
    state_until(app, lambda s: s["windows"]["settings"] is True, "the Settings window open")
    find_drawn(sdk, "settings")


def check_settings_display(app, sdk):
    """The Display tab and its Reduce motion box, as accessibility actions in the native window."""
    open_settings_from_menu(app, sdk)
    drive(sdk, "ui_click_label", {"window": "settings", "label": "Display", "role": "tab"})
    state_until(app, lambda s: s["windows"]["settings_tab"] == "display", "the Display tab")
    before = app.get_state()["settings"]["reduce_motion"]
    assert before is False, before
    answer = drive(sdk, "ui_set_value", {"window": "settings", "label": "Reduce motion and effects", "value": True})
    assert answer["notes"] == ["checkbox `Reduce motion and effects` set to true", "ui_set_value to true"], answer
    state_until(app, lambda s: s["settings"]["reduce_motion"] is True, "reduce_motion on")
    assert not sdk.call("show_window", {"window": "settings", "open": False}).is_error
    print("Settings: opened from the File menu, Display tab, reduce motion on")


def check_wait_for_load(app, sdk):
    answer = sdk.call("select_body", {"body": MALE})
    assert not answer.is_error, answer.text
    deadline = time.monotonic() + LOAD_TIMEOUT
    while True:  # one ui_wait waits at most 55 s; a slow machine may need more than one
        result = sdk.call("ui_wait", {"busy_null": True, "timeout_ms": 55000})
        if not result.is_error:
            break
        assert result.text == "timed out waiting for Idle" and time.monotonic() < deadline, result.text
    assert result.json()["notes"] == ["Idle satisfied"], result.text
    state = e2e.wait_loaded(app, MALE, timeout=LOAD_TIMEOUT)
    print(f"ui_wait busy_null after select_body: {MALE} loaded")
    return state


def pick_slider(sdk):
    """A visible slider of the Body tab with a range and its value box beside it."""
    widgets = rows(sdk, "main")
    boxes = {w["label"] for w in widgets if w["role"] == "spinbutton" and w["visible"]}
    slider = next(w for w in widgets if w["role"] == "slider" and w["visible"] and w.get("range")
                  and w["label"] in boxes and w["range"][0] < 0 < w["range"][1])
    return slider


def check_slider(app, sdk):
    slider = pick_slider(sdk)
    label = slider["label"]
    before = window_screenshot(app, sdk, "main", "drive_slider_before")

    answer = drive(sdk, "ui_set_value", {"label": label, "role": "slider", "value": 0.5})
    notes = answer["notes"]
    assert notes[0] == f"slider `{label}` set to 0.5" and notes[-1] == "ui_set_value to 0.5", notes
    assert notes[1].startswith("typed 0.5 into the value box at ("), notes
    typed = slider_value(sdk, label)
    assert abs(typed - 0.5) < 1e-6, typed

    answer = drive(sdk, "ui_set_value", {"label": label, "role": "slider", "value": -0.5, "method": "drag"})
    assert answer["notes"] == [f"slider `{label}` set to -0.5", "ui_set_value to -0.5"], answer
    dragged = slider_value(sdk, label)
    step = (slider["range"][1] - slider["range"][0]) / slider["rect"]["w"]  # one point of the handle's way
    assert abs(dragged + 0.5) <= 3 * step, (dragged, step)

    answer = drive(sdk, "ui_set_value", {"label": label, "role": "slider", "value": 0.25, "method": "action"})
    assert answer["notes"] == [f"slider `{label}` set to 0.25", "ui_set_value to 0.25"], answer
    acted = slider_value(sdk, label)
    assert abs(acted - 0.25) < 1e-6, acted
    after = window_screenshot(app, sdk, "main", "drive_slider_after")
    assert after.size == before.size == (2100, 1350), (before.size, after.size)
    # the handle and the filled rail moved: the slider's pixels changed
    rect = slider["rect"]
    left, top = int(rect["x"] * SCALE), int(rect["y"] * SCALE)
    right, bottom = int((rect["x"] + rect["w"]) * SCALE), int((rect["y"] + rect["h"]) * SCALE)
    changed = sum(1 for y in range(top, bottom) for x in range(left, right) if before.pixel(x, y) != after.pixel(x, y))
    assert changed > (right - left) * (bottom - top) // 10, f"{changed} pixels of the slider changed"
    print(f"slider {label}: typed 0.5 -> {typed}, dragged to -0.5 -> {dragged}, action 0.25 -> {acted}")


def check_mod_name(app, sdk):
    drive(sdk, "ui_click_label", {"label": "BUILD", "role": "button"})
    state_until(app, lambda s: s["windows"]["build"] is True, "the Build pane open")
    drive(sdk, "ui_wait", {"label": "Mod name", "role": "textinput", "timeout_ms": 10000})
    field = one_row(sdk, "main", "Mod name", "textinput")
    assert field["value"] == app.get_state()["output"]["mod_name"] != "", field
    answer = drive(sdk, "ui_set_value", {"label": "Mod name", "role": "textinput", "value": ""})
    assert answer["notes"][0] == "textinput `Mod name` set to " and answer["notes"][-1] == "ui_set_value to ", answer
    state_until(app, lambda s: s["output"]["mod_name"] == "", "the mod name cleared")
    drive(sdk, "ui_set_value", {"label": "Mod name", "role": "textinput", "value": "driven-mod"})
    state_until(app, lambda s: s["output"]["mod_name"] == "driven-mod", "the mod name retyped")
    assert one_row(sdk, "main", "Mod name", "textinput")["value"] == "driven-mod"
    drive(sdk, "ui_click_label", {"label": "Close build pane", "role": "button"})
    state_until(app, lambda s: s["windows"]["build"] is False, "the Build pane closed")
    print("Build pane: mod name cleared and retyped as driven-mod")


def check_body_combo(app, sdk):
    answer = drive(sdk, "ui_set_value", {"label": "body", "role": "combobox", "value": FEMALE})
    notes = answer["notes"]
    assert notes[0] == f"combobox `body` set to {FEMALE}" and f"picked `{FEMALE}`" in notes, notes
    # the pick starts the load in a frame of its own
    state_until(app, lambda s: s["body"]["label"] == FEMALE, f"{FEMALE} picked", LOAD_TIMEOUT)
    e2e.wait_loaded(app, FEMALE, timeout=LOAD_TIMEOUT)
    print(f"body selector: picked {FEMALE}, loaded")


def check_offscreen_include(app, sdk):
    """A row of Manage Wardrobe's list past its view: its Include box is ticked through the list."""
    app.wait_listed(LOAD_TIMEOUT)
    drive(sdk, "ui_click_label", {"label": "Body", "role": "button"})
    drive(sdk, "ui_wait", {"label": "Manage Wardrobe...", "role": "button", "timeout_ms": 10000})
    drive(sdk, "ui_click_label", {"label": "Manage Wardrobe...", "role": "button"})
    state_until(app, lambda s: s["windows"]["wardrobe"] is True, "Manage Wardrobe open")
    widgets = rows(sdk, "wardrobe")
    names = [row["name"] for row in garments(sdk)]
    offscreen = [w for w in widgets if w.get("offscreen") and w["role"] == "listitem" and names.count(w["label"]) == 1]
    assert offscreen, "no row of Manage Wardrobe's list is past its view"
    name, index = offscreen[-1]["label"], offscreen[-1]["row"]
    drive(sdk, "ui_click_label", {"window": "wardrobe", "label": "NONE", "role": "button"})
    unticked = e2e.poll_state(lambda: garments(sdk), lambda g: not included(g, name), f"{name} unticked by NONE",
                              WAIT_TIMEOUT, lambda g: [r["name"] for r in g if r["include"]])
    others = {r["name"] for r in unticked if r["include"]}
    answer = drive(sdk, "ui_set_value", {"window": "wardrobe", "label": f"Include {name}", "role": "checkbox",
                                         "value": True})
    notes = answer["notes"]
    assert notes[0] == f"scrolled the list to `{name}` (row {index})", notes
    assert f"checkbox `Include {name}` set to true" in notes and notes[-1] == "ui_set_value to true", notes
    e2e.poll_state(lambda: garments(sdk), lambda g: {r["name"] for r in g if r["include"]} == others | {name},
                   f"{name} ticked", WAIT_TIMEOUT, lambda g: [r["name"] for r in g if r["include"]])
    box = one_row(sdk, "wardrobe", f"Include {name}", "checkbox")
    assert box["visible"] is True and box["toggled"] is True, box
    drive(sdk, "ui_click_label", {"window": "wardrobe", "label": "Close", "role": "button"})
    state_until(app, lambda s: s["windows"]["wardrobe"] is False, "Manage Wardrobe closed")
    print(f"Manage Wardrobe: `Include {name}` (row {index}, past the view) ticked; notes {notes}")


def check_pointer_and_keys(app, sdk):
    """ui_drag and ui_scroll on the preview turn and zoom its camera, ui_hover shows a tooltip, and
    ui_key Ctrl+N reaches the project shortcut."""
    preview = one_row(sdk, "main", "3D preview", "canvas")
    x, y = centre(preview)
    camera = app.get_state()["view"]["camera"]
    drive(sdk, "ui_drag", {"from": [x, y], "to": [x + 150, y + 20]})
    dragged = state_until(app, lambda s: s["view"]["camera"] != camera, "the camera turned by the drag")
    dragged = dragged["view"]["camera"]
    drive(sdk, "ui_scroll", {"x": x, "y": y, "dy": -3})
    scrolled = state_until(app, lambda s: s["view"]["camera"] != dragged, "the camera moved by the wheel")
    scrolled = scrolled["view"]["camera"]
    print(f"camera: {camera} -> dragged {dragged} -> scrolled {scrolled}")

    sync = one_row(sdk, "main", "Sync breast-size variants", "checkbox")
    drive(sdk, "ui_hover", {"x": centre(sync)[0], "y": centre(sync)[1]})
    answer = drive(sdk, "ui_wait", {"label": "Share slider values between", "timeout_ms": 10000})
    assert len(answer["notes"]) == 1 and answer["notes"][0].endswith(" satisfied"), answer
    shot = window_screenshot(app, sdk, "main", "drive_hover")
    assert shot.size == (2100, 1350)

    state = app.get_state()
    assert state["unsaved_changes"] is True and state["dialog"] is None, (state["unsaved_changes"], state["dialog"])
    answer = drive(sdk, "ui_key", {"key": "Ctrl+N"})
    assert answer["notes"] == [], answer
    dialog = state_until(app, lambda s: s["dialog"] is not None, "the unsaved-changes prompt")["dialog"]
    assert dialog["kind"] == "unsaved" and dialog["before"] == "starting a new project", dialog
    answer = sdk.call("answer_dialog", {"answer": "cancel"})
    assert not answer.is_error, answer.text
    state = state_until(app, lambda s: s["dialog"] is None, "the prompt cancelled")
    assert state["output"]["mod_name"] == "driven-mod", state["output"]  # nothing was reset
    print("ui_drag, ui_scroll, ui_hover and ui_key Ctrl+N in the main window: ok")


def check_embedded_click(app, sdk):
    """A shift-click reaches a native Settings window only as real pointer input: refused, then
    through once the windows are embedded."""
    answer = sdk.call("show_window", {"window": "settings", "tab": "display"})
    assert not answer.is_error, answer.text
    find_drawn(sdk, "settings")
    label = "Colour-blind friendly status colours"
    click = {"window": "settings", "label": label, "role": "checkbox", "modifiers": ["shift"]}
    assert app.get_state()["settings"]["colorblind"] is False
    refused(sdk, "ui_click_label", click, PLAIN_CLICK_ONLY)
    refused(sdk, "ui_drag", {"window": "settings", "from": [20, 20], "to": [60, 20]}, POINTER_ONLY.format("ui_drag"))
    refused(sdk, "ui_hover", {"window": "settings", "x": 20, "y": 20}, POINTER_ONLY.format("ui_hover"))
    assert app.get_state()["settings"]["colorblind"] is False

    on = sdk.call("ui_embed_windows", {"embed": True})
    assert not on.is_error and on.text == EMBED_ON, on.text
    try:
        found = find_drawn(sdk, "settings", embedded=True)
        box = next(w for w in found["widgets"] if w["role"] == "checkbox" and w["label"] == label)
        answer = drive(sdk, "ui_click_label", click)
        assert answer["notes"][0].startswith(f"clicked checkbox `{label}` at ("), answer
        state_until(app, lambda s: s["settings"]["colorblind"] is True, "colorblind on by the shift-click")
        # the same click, now real pointer input at the box's centre in main-window points
        x, y = (float(v) for v in answer["notes"][0].rsplit("(", 1)[1].rstrip(")").split(", "))
        bx, by = centre(box)
        assert abs(x - bx) <= 1 and abs(y - by) <= 1, ((x, y), (bx, by))
        shot = window_screenshot(app, sdk, "main", "drive_embedded_main")
        assert shot.size == (2100, 1350)
        window_screenshot(app, sdk, "settings", "drive_embedded_settings")
    finally:
        off = sdk.call("ui_embed_windows", {"embed": False})
        assert not off.is_error and off.text == EMBED_OFF, off.text
    find_drawn(sdk, "settings")
    print(f"shift-click on `{label}`: refused in the native window, through embedded at {found['origin']}")


def check_refusals(app, sdk):
    refused(sdk, "ui_scroll", {"window": "settings", "x": 20, "y": 20, "dy": 1}, POINTER_ONLY.format("ui_scroll"))
    refused(sdk, "ui_nope", {}, "unknown tool `ui_nope`")
    answer = sdk.call("show_window", {"window": "settings", "open": False})
    assert not answer.is_error, answer.text
    state_until(app, lambda s: s["windows"]["settings"] is False, "Settings closed")
    not_open = "the settings window is not open; use show_window"
    refused(sdk, "ui_click_label", {"window": "settings", "label": "Display"}, not_open)
    refused(sdk, "ui_wait", {"window": "settings", "label": "Display"}, not_open)
    print("refusals: pointer-only, unknown ui_ tool, closed window")


def minimize_from_outside(app):
    """Minimises the main window as its user would, through the window manager: MCP answers one
    call at a time, so no app_window call can arrive while a UI-driving call waits."""
    xdotool = e2e.require_program("xdotool")
    found = subprocess.run([xdotool, "search", "--name", "^Corvane"], env=app.env, capture_output=True, text=True,
                           timeout=30).stdout.split()
    assert len(found) == 1, f"main windows found: {found}"
    subprocess.run([xdotool, "windowminimize", found[0]], env=app.env, check=True, timeout=30)


def check_minimized(app, sdk):
    """A wait under way when the main window is minimised is answered at once with what it has;
    while minimised, a screenshot and a click are refused and ui_find still answers."""
    logged = len(app.log_records())
    answers = {}
    waiting = threading.Thread(target=lambda: answers.setdefault(
        "wait", app.call("ui_wait", {"label": NO_WIDGET_EVER, "timeout_ms": 50000})))
    waiting.start()
    app.wait_for_log(r"^MCP tool ui_wait .*" + re.escape(NO_WIDGET_EVER), WAIT_TIMEOUT, start=logged)
    minimize_from_outside(app)
    waiting.join(timeout=120)
    assert not waiting.is_alive(), "the wait was not answered once the window was minimised"
    wait = answers["wait"]
    assert not wait.is_error and wait.json()["notes"] == [], wait.result
    state = state_until(app, lambda s: s["window"]["minimized"] is True, "minimised by the window manager")
    assert state["mcp"]["ui_tools_running"] == 0, state["mcp"]
    assert sdk.call("app_window", {"action": "restore"}).text == SENT
    state_until(app, lambda s: s["window"]["minimized"] is False, "restored")
    print(f"a wait under way when the window was minimised: answered {wait.json()}")

    preview = one_row(sdk, "main", "3D preview", "canvas")
    x, y = centre(preview)
    assert sdk.call("app_window", {"action": "minimize"}).text == SENT
    state_until(app, lambda s: s["window"]["minimized"] is True, "minimized")
    refused(sdk, "screenshot", {}, MINIMIZED_DRAWS_NOTHING)
    refused(sdk, "ui_click", {"x": x, "y": y}, MINIMIZED_DRAWS_NOTHING)
    refused(sdk, "ui_wait", {"busy_null": True}, MINIMIZED_DRAWS_NOTHING)
    found = sdk.call("ui_find", {"label": "3D preview"})
    assert not found.is_error and found.json()["count"] >= 1, found.text
    assert sdk.call("app_window", {"action": "restore"}).text == SENT
    state_until(app, lambda s: s["window"]["minimized"] is False, "restored")
    shot = window_screenshot(app, sdk, "main", "drive_restored")
    assert shot.size == (2100, 1350), shot.size
    # the frame times since the start, many of them spent with a job waiting or stepping
    print(f"frame times: {app.get_state()['perf']}")
    print("minimized: screenshot and click refused, ui_find answers; restored")


def check_ui_driving(app, sdk):
    """The whole UI-driving run, in the order above; the program is left running at ui_scale 1.5."""
    started = time.monotonic()
    for check in (check_tool_list, check_scale, check_settings_display, check_wait_for_load, check_slider,
                  check_mod_name, check_body_combo, check_offscreen_include, check_pointer_and_keys,
                  check_embedded_click, check_refusals, check_minimized):
        began = time.monotonic()
        check(app, sdk)
        print(f"  ({check.__name__}: {time.monotonic() - began:.1f} s)")
    print(f"UI driving: {time.monotonic() - started:.1f} s")
