#!/usr/bin/env python3
"""The settings through the agents, end to end: corvane with private HOME, XDG folders and
settings file and neither CP2077_GAME_DIR nor WOLVENKIT_CLI, driven over MCP; set_paths,
set_options and clear_cache are also called once each through the official MCP SDK client.

With nothing linked the Settings window opens by itself on General with the red hint (a capture
of the whole X screen, kept as settings_open.png). set_paths with the sample game and a private
copy of the WolvenKit stand-in answers both rows "valid" and get_state shows both paths.
set_options with ui_scale 1.5 and high_contrast answers the settings (ui_scale 3 is clamped to
2.0) and settings.toml holds them; the main window keeps its size in points: get_state's
`window` reads 1400 x 900 points at 1 pixel per point, then at 1.5, when its screenshot is
2100 x 1350 pixels, and at 2. The program starts with the sample game's warm cache, so the start
body loads without a CLI run; once it is loaded, clear_cache answers "Cache cleared (…)" and loads
the body again, which exports it anew since its files went with the cache; while that reload's
export is held, clear_cache is refused with the busy text.

The windows as agents see them, through the SDK, at ui_scale 1 and again at 1.5: ui_find on the
main window lists its rows in reading order with no origin; on Settings (show_window) its rows
under its short name and its size in points, which the X window has in pixels; the screenshots
of both (the SDK takes the image items) are their sizes x pixels_per_point, opaque. With
ui_embed_windows on, ui_find on Settings (once it has drawn embedded) has `embedded`, an origin
and rectangles inside the window's box in main-window points, and its screenshot is the main
window's pixels there. ui_find and screenshot of the closed Manage Bodies and of "Settings" give
their texts; "root" is the main window to ui_find and unknown to screenshot. After the body
has loaded again, Settings on each tab, Manage Bodies, Manage Wardrobe (its rows past the view
listed as offscreen, each as its name and its Include box) and Export Body are each opened over
MCP, listed and captured, the last three also embedded (e2e-screens/settings_e2e/).

Then, on this same start with everything linked, the UI-driving tools drive the windows at
ui_scale 1.5 through the SDK (tests/app/agent/ui_driving.py)."""
import os
import sys
import time
import tomllib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "agent"))
from testkit import e2e  # noqa: E402
from ui_driving import check_ui_driving  # noqa: E402
from testkit.e2e.window_view import (NOT_OPEN, check_reading_order, check_shot_size, find_drawn_at_scale,  # noqa: E402
                                     half_away, look_at, look_at_embedded, same_pixels, show, window_screenshot)

LOAD_TIMEOUT = 600.0
HEADING_YELLOW = (252, 238, 10, 255)  # a window's heading
HINT_RED = (255, 69, 90, 255)         # the Settings window's hint while a path is missing
FIELD_OUTLINE = (18, 74, 80, 255)     # a text field's outline
FIELD_MIN_WIDTH = 300                 # the path fields are never narrower


def settings_window_box(app, deadline):
    """The Settings window's (x, y, width, height) on the screen, once it is there."""
    return app.native_window_box("^Settings - Corvane$", "the Settings window", deadline)


def check_settings_open(app):
    """Nothing linked: the Settings window is open on General, with its heading, the red hint and
    the two path fields at their full width (the grid settles a frame after the window opens)."""
    state = app.get_state()
    assert state["game"] is None and state["wolvenkit_cli"] is None, state
    deadline = time.monotonic() + 120
    x, y, width, height = settings_window_box(app, deadline)
    while True:
        app.get_state()
        shot = app.capture_screen("settings_open")
        rows = [[shot.pixel(px, py) for px in range(max(x, 0), min(x + width, shot.width))]
                for py in range(max(y, 0), min(y + height, shot.height))]
        inside = [p for row in rows for p in row]
        yellow = inside.count(HEADING_YELLOW)
        # the hint's small text is smoothed: its strokes come near its red, not onto it
        red = sum(1 for p in inside if all(abs(a - b) <= 40 for a, b in zip(p[:3], HINT_RED[:3])))
        # the fields' top and bottom edges: rows of outline wider than the narrowest field
        edges = sum(1 for row in rows if row.count(FIELD_OUTLINE) >= FIELD_MIN_WIDTH)
        if yellow > 100 and red > 50 and edges >= 4:
            break
        assert time.monotonic() < deadline, \
            f"the Settings window shows {yellow} heading, {red} hint pixels and {edges} field edges"
        time.sleep(0.3)
    print(f"Settings window at {(x, y, width, height)}: {yellow} heading and {red} hint pixels, {edges} field edges")


def check_set_paths(app, sdk, game):
    answer = sdk.call("set_paths", {"game": f"  {game} ", "wolvenkit_cli": app.wolvenkit_exe})
    assert not answer.is_error, answer.content
    reply = answer.json()
    assert reply == {"game": {"path": game, "check": "valid"},
                     "wolvenkit_cli": {"path": app.wolvenkit_exe, "check": "valid"}}, reply
    state = app.get_state()
    assert state["game"] == game and state["wolvenkit_cli"] == app.wolvenkit_exe, (state["game"], state["wolvenkit_cli"])
    with open(app.settings_path, "rb") as f:
        stored = tomllib.load(f)
    print(f"set_paths: {reply}; stored game {stored.get('game_dir')!r}, cli {stored.get('wolvenkit_cli')!r}")


# [SECTION] the windows as agents see them: ui_find, screenshot, ui_embed_windows

SETTINGS_TABS = ("general", "display", "advanced")


def check_window_view(app, sdk, scale):
    """At ui_scale `scale`: ui_find on the main window (rows in reading order, no origin) and
    on the Settings window (its short name and its size in its own points, which the X window
    has in pixels); their screenshots through the SDK at size x pixels_per_point, opaque; then
    embedded: ui_find on Settings has an origin and main-window rectangles, and its
    screenshot is the main window's pixels there."""
    tag = f"{scale:g}x"
    main = find_drawn_at_scale(sdk, "main", scale)
    assert main["window"] == "main" and main["embedded"] is False and main["origin"] is None, \
        {k: main[k] for k in ("window", "embedded", "origin")}
    assert main["pixels_per_point"] == scale and main["size"] == [1400, 900], (main["pixels_per_point"], main["size"])
    assert main["count"] == len(main["widgets"]) > 20, main["count"]
    check_reading_order(main)
    check_shot_size(window_screenshot(app, sdk, "main", f"view_main_{tag}"), main)

    show(sdk, "settings")
    settings, native = look_at(app, sdk, "settings", f"view_settings_{tag}")
    assert settings["pixels_per_point"] == scale and settings["embedded"] is False and settings["origin"] is None, \
        {k: settings[k] for k in ("pixels_per_point", "embedded", "origin")}
    _, _, width, height = settings_window_box(app, time.monotonic() + 60)
    points = settings["size"]
    assert abs(points[0] * scale - width) <= 2 and abs(points[1] * scale - height) <= 2, \
        f"Settings: {points} points at {scale} in a {width} x {height} window"

    shares = []

    def check_crop(embedded, picture):
        # the picture is cut from the main window's framebuffer at the origin in pixels; the two
        # captures come from two frames, so a change between them (a tooltip) is waited out
        left, top = (half_away(v * scale) for v in embedded["origin"])
        deadline = time.monotonic() + 60
        while (share := same_pixels(picture, window_screenshot(app, sdk, "main", f"view_main_embedded_{tag}"),
                                    left, top)) < 1.0:
            assert time.monotonic() < deadline, \
                f"the embedded Settings picture matches the main window's pixels in {share:.2%}"
            picture = window_screenshot(app, sdk, "settings", f"view_settings_embedded_{tag}")
        shares.append(share)

    embedded, picture = look_at_embedded(app, sdk, "settings", f"view_settings_embedded_{tag}", check_crop)
    assert embedded["pixels_per_point"] == scale and shares == [1.0], (embedded["pixels_per_point"], shares)
    print(f"window view at {scale:g}: main {main['count']} rows; Settings {settings['count']} rows, {points} points, "
          f"picture {native.size}; embedded at {embedded['origin']}, its picture {picture.size}, "
          f"the main window's pixels there")


def check_window_refusals(app):
    """A closed window, a misnamed one and `root`, which ui_find takes for the main window but
    screenshot does not know."""
    for tool in ("ui_find", "screenshot"):
        for window, text in (("bodies", NOT_OPEN.format("bodies")), ("Settings", "unknown window `Settings`")):
            result = app.call(tool, {"window": window})
            assert result.is_error and result.text == text, (tool, window, result.text)
    found = app.call("ui_find", {"window": "root"})
    assert not found.is_error and found.json()["window"] == "main", found.text
    result = app.call("screenshot", {"window": "root"})
    assert result.is_error and result.text == "unknown window `root`", result.text


def check_secondary_windows(app, sdk):
    """Each window opened over MCP, listed with ui_find and captured: Settings on each tab,
    then Manage Bodies, Manage Wardrobe (after the garment listing its rows past the view are
    listed as offscreen) and Export Body, each as a window of its own and embedded."""
    for tab in SETTINGS_TABS:
        show(sdk, "settings", tab=tab)
        deadline = time.monotonic() + 60
        while True:  # the tab's own rows replace the last one's on a later frame
            found, _ = look_at(app, sdk, "settings", f"settings_{tab}")
            tabs = {w["label"].lower(): w["toggled"] for w in found["widgets"] if w["role"] == "tab"}
            if tabs.get(tab):
                break
            assert time.monotonic() < deadline, f"the Settings window is not on {tab}: {tabs}"
            time.sleep(0.1)
    show(sdk, "settings", open=False)
    show(sdk, "bodies")
    look_at(app, sdk, "bodies", "bodies")
    look_at_embedded(app, sdk, "bodies", "bodies_embedded")
    show(sdk, "bodies", open=False)

    app.wait_listed()
    show(sdk, "wardrobe")
    found, _ = look_at(app, sdk, "wardrobe", "wardrobe")
    offscreen = [w for w in found["widgets"] if w.get("offscreen")]
    assert offscreen and all(w["visible"] is False and isinstance(w["row"], int) for w in offscreen), offscreen[:4]
    # each row past the view twice, its name and its Include box, numbered from the list's top
    rows = {}
    for w in offscreen:
        rows.setdefault(w["row"], []).append((w["role"], w["label"]))
    for row, pair in rows.items():
        name = pair[0][1]
        assert row >= 0 and pair == [("listitem", name), ("checkbox", f"Include {name}")], (row, pair)
    shown = {w["label"] for w in found["widgets"] if not w.get("offscreen") and w["label"]}
    assert not shown & {w["label"] for w in offscreen}, shown & {w["label"] for w in offscreen}
    embedded, _ = look_at_embedded(app, sdk, "wardrobe", "wardrobe_embedded")
    show(sdk, "wardrobe", open=False)

    show(sdk, "export_body")
    look_at(app, sdk, "export_body", "export_body")
    look_at_embedded(app, sdk, "export_body", "export_body_embedded")
    show(sdk, "export_body", open=False)
    print(f"secondary windows: Settings on {', '.join(SETTINGS_TABS)}, Manage Bodies, Manage Wardrobe "
          f"({len(offscreen)} offscreen rows from row {offscreen[0]['row']}; embedded at {embedded['origin']}), "
          f"Export Body, each also embedded")


def wait_window_scale(app, scale):
    """Polls get_state until the main window has `scale` pixels per point and, once the window
    manager has resized it, its size of 1400 x 900 points again."""
    deadline = time.monotonic() + 60
    while True:
        window = app.get_state()["window"]
        if window["pixels_per_point"] == scale and window["size"] == [1400, 900]:
            return
        assert time.monotonic() < deadline, f"window at ui_scale {scale}: {window}"
        time.sleep(0.2)


def check_set_options(app, sdk):
    wait_window_scale(app, 1.0)
    answer = app.call("set_options", {"ui_scale": 1.5, "high_contrast": True})
    assert not answer.is_error, answer.content
    reply = answer.json()
    assert reply["ui_scale"] == 1.5 and reply["high_contrast"] is True, reply
    assert "mcp_token" not in reply and app.token not in answer.text, "set_options shows the token"
    with open(app.settings_path, "rb") as f:
        stored = tomllib.load(f)
    assert stored["ui_scale"] == 1.5 and stored["high_contrast"] is True, stored
    wait_window_scale(app, 1.5)
    shot = app.screenshot(name="ui_scale_1.5")
    assert shot.size == (2100, 1350), shot.size
    check_window_view(app, sdk, 1.5)

    # out of range: clamped to the largest scale, through the SDK
    answer = sdk.call("set_options", {"ui_scale": 3})
    assert not answer.is_error, answer.content
    reply = answer.json()
    assert reply["ui_scale"] == 2.0 and reply["high_contrast"] is True, reply
    with open(app.settings_path, "rb") as f:
        stored = tomllib.load(f)
    assert stored["ui_scale"] == 2.0 and stored["high_contrast"] is True, stored
    wait_window_scale(app, 2.0)
    print(f"set_options: ui_scale {reply['ui_scale']}, high_contrast {reply['high_contrast']}")


def exports(app):
    return sum(1 for call in app.wolvenkit_calls() if call["args"][:1] == ["export"])


def check_clear_cache(app, sdk):
    """clear_cache on the loaded start body clears the cache and loads the body again, whose
    export is held: the reload is busy for as long as the refusal of a second clear_cache takes
    to check."""
    state = e2e.wait_loaded(app, timeout=LOAD_TIMEOUT)
    label = state["body"]["label"]
    before = exports(app)
    app.hold_wolvenkit(command="export")
    try:
        answer = sdk.call("clear_cache", {})
        assert not answer.is_error, answer.content
        # the reply is the status the call set, or the reload it started
        assert answer.text.startswith("Cache cleared (") or answer.text.startswith("busy: Loading "), answer.text
        seen = [app.get_state()["status"]["message"]]
        deadline = time.monotonic() + LOAD_TIMEOUT
        while True:
            state = app.get_state()
            seen.append(state["status"]["message"])
            if state["busy"] is not None and exports(app) > before:
                break
            assert time.monotonic() < deadline, f"no held export of the reload: {state['busy']!r}, {state['status']}"
            time.sleep(0.2)
        refused = app.call("clear_cache", {})
        busy = app.get_state()["busy"]
        assert busy is not None, "the reload ended while the refusal was checked"
        assert refused.is_error and refused.text == f"busy: {busy}; poll get_state until busy is null", refused.text
        print(f"clear_cache while busy: {refused.text}")
    finally:
        app.release_wolvenkit()
    state = e2e.wait_loaded(app, timeout=LOAD_TIMEOUT)
    cleared = [r["message"] for r in app.log_records() if r["message"].startswith("Cache cleared (")]
    assert len(cleared) == 1 and cleared[0].endswith(" MB)"), (cleared, seen, answer.text)
    assert state["body"]["label"] == label, state["body"]
    assert exports(app) > before, "the body was not loaded again after the cache was cleared"
    print(f"clear_cache: {answer.text!r}; log {cleared[0]!r}; {label} exported again")


def main():
    game = e2e.sample_game(ep1=True)
    # the game is linked later through set_paths: the cache starts as that game's warm one
    # the UI-driving checks turn reduce_motion on themselves: it starts off, as for a new user
    app = e2e.Corvane(wolvenkit=True, configs=e2e.sample_slider_sets(), warm=game, settings={"reduce_motion": False})
    # the stand-in is there for set_paths, not in the environment
    del app.env["WOLVENKIT_CLI"]
    assert "CP2077_GAME_DIR" not in app.env
    with app:
        check_settings_open(app)
        with e2e.SdkSession(app) as sdk:
            check_set_paths(app, sdk, game)
            check_window_view(app, sdk, 1.0)
            check_window_refusals(app)
            check_set_options(app, sdk)
            check_clear_cache(app, sdk)
            check_secondary_windows(app, sdk)
            check_ui_driving(app, sdk)
        assert app.stop() == 0, f"exit status {app.exit_status} after SIGTERM"
    print("settings e2e: ok")


if __name__ == "__main__":
    main()
