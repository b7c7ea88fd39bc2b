#!/usr/bin/env python3
"""The project commands from outside the program, end to end: corvane on the sample game with
the WolvenKit stand-in and the sample slider set, a project file on the command line, the
window driven through the X server with xdotool (keys, the window's title) and closed through
openbox with wmctrl, while the script reads the log.

First start (a project of female V with one value above its slider's max and one for an
unknown id, a mod name and layout of its own, male V ticked and female V's breasts physics at
5.0):
- the log holds "opened project {} (format 4)" and "1 of 2 slider values applied", the title
  is "Corvane - " and the file name; get_state, polled until busy is null, holds its 31 keys in
  order, the project with no unsaved change, its output choices, `output.build` of its one tick
  (male V, unedited, while the edited female V is left out) and female V's multiplier at 2.0;
- Ctrl+S rewrites the file without a dialog: the value at the slider's max, no unknown id, the
  output choices, the tick and the multiplier corrected to 2.0;
- Ctrl+N logs "New project" and the title becomes "Corvane - (Unsaved)";
- with a slider moved over the agent server a close leaves the window open; after a New with
  discard the close ends the program with status 0.
Further starts, side by side: a format-3 project, a format-5 project, a project whose slider set
is gone, and one whose imported body has no glTF (the title stays "(Unsaved)")."""
import os
import re
import subprocess
import sys
import time
import tomllib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

FEMALE = "Player body (feminine)"
FEMALE_PATH = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh"
MALE = "Player body (masculine)"
MALE_PATH = "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh"
XDOTOOL = e2e.require_program("xdotool")
WMCTRL = e2e.require_program("wmctrl")
TITLE_PREFIX = "Corvane - "


# [SECTION] helpers

def tool(app, *argv, check=True):
    """Runs xdotool or wmctrl on the instance's display; returns its standard output."""
    done = subprocess.run(list(argv), env=app.env, capture_output=True, text=True, timeout=30)
    if check and done.returncode != 0:
        raise AssertionError(f"{argv} failed ({done.returncode}): {done.stderr}")
    return done.stdout.strip()


def main_window(app, timeout=120.0):
    """The id of the program's main window (its title starts with "Corvane - ")."""
    deadline = time.monotonic() + timeout
    while True:
        found = tool(app, XDOTOOL, "search", "--name", "^Corvane - ", check=False).split()
        if found:
            return found[0]
        app.check_running("the main window")
        assert time.monotonic() < deadline, "no main window"
        time.sleep(0.1)


def wait_title(app, window, title, timeout=120.0):
    deadline = time.monotonic() + timeout
    while True:
        now = tool(app, XDOTOOL, "getwindowname", window)
        if now == title:
            return
        assert time.monotonic() < deadline, f"title {now!r}, wanted {title!r}"
        time.sleep(0.1)


def press(app, window, chord):
    """Focuses the window through openbox and types the chord through the X test extension,
    holding the modifiers a moment as a hand does: the window takes at most one change of a
    key per frame, and a modifier released within the frame of the key would be read as
    released."""
    *modifiers, key = chord.split("+")
    tool(app, XDOTOOL, "windowactivate", "--sync", window)
    for modifier in modifiers:
        tool(app, XDOTOOL, "keydown", modifier)
    time.sleep(0.15)
    tool(app, XDOTOOL, "keydown", key)
    time.sleep(0.15)
    tool(app, XDOTOOL, "keyup", key)
    time.sleep(0.15)
    for modifier in reversed(modifiers):
        tool(app, XDOTOOL, "keyup", modifier)


def messages(app):
    return [record["message"] for record in app.log_records()]


def wait_message(app, text, timeout=300.0):
    """Waits for a log record whose message is exactly `text`."""
    return app.wait_for_log("^" + re.escape(text) + "$", timeout=timeout)


def project_text(body_lines, config_path, format_version=4, tail=""):
    return (f"format_version = {format_version}\n\n[body]\n{body_lines}\n"
            f"[config]\nname = \"{e2e.SAMPLE_SLIDER_SET_NAME}\"\npath = '{config_path}'\n{tail}")


FEMALE_BODY = f"label = \"{FEMALE}\"\ndepot_path = '{FEMALE_PATH}'\n"


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


# [SECTION] first start: open, save, new, close

def check_opened_snapshot(state, project):
    """The snapshot right after the project opened."""
    e2e.check_state_keys(state)
    assert state["project"] == project and state["project_title"] == "outside.corv", state["project"]
    assert state["unsaved_changes"] is False
    assert state["body"]["label"] == FEMALE and state["body"]["modified"] is True, state["body"]
    output = state["output"]
    assert (output["mod_name"], output["layout"], output["tab"], output["unique_v_rig"]) == \
        ("outside-mod", "redmod", "deploy", True), output
    assert output["build"] == {
        "includes": "Male V", "groups": ["male_v"], "bodies_written": [], "bodies_unmodified": [MALE],
        "left_out": [FEMALE], "body_files": [], "wardrobe": ["male V"], "physics": [], "physics_fitted_to_imported": [],
        "nothing_to_build": False}, output["build"]
    assert state["included_bodies"] == [MALE] and state["modified_bodies"] == [FEMALE], state["included_bodies"]
    # the project's multiplier of 5.0, opened as the largest one
    assert state["physics"]["group"] == "female_v" and state["physics"]["breasts"] == 2, state["physics"]


def first_start(game, sets):
    app = e2e.Corvane("opened", game=game, wolvenkit=True, configs=sets)
    try:
        set_path = os.path.join(app.configs_dir, e2e.SAMPLE_SLIDER_SET)
        project = write(os.path.join(app.root, "outside.corv"), project_text(
            FEMALE_BODY, set_path,
            tail=("\n[values]\nhips = 5.0\nnot_a_slider = 0.25\n"
                  "\n[output]\nmod_name = \"outside-mod\"\nlayout = \"redmod\"\ntab = \"deploy\"\nunique_v_rig = true\n"
                  f"\n[[include]]\nlabel = \"{MALE}\"\ndepot_path = '{MALE_PATH}'\ninclude = true\n"
                  "\n[groups.female_v.physics]\nbreasts = 5.0\n")))
        app.args = (project,)
    except BaseException:
        app.close()
        raise
    with app:
        # (1) opened from the command line
        wait_message(app, f"opened project {project} (format 4)", timeout=300.0)
        wait_message(app, f"project: config \"{e2e.SAMPLE_SLIDER_SET_NAME}\", 1 of 2 slider values applied")
        # the project's body starts the garment listing, whose status follows the opening's
        state = app.wait_listed(300.0)
        assert f"Opened {project}" in messages(app), state["status"]
        check_opened_snapshot(state, project)
        window = main_window(app)
        wait_title(app, window, TITLE_PREFIX + "outside.corv")

        # (2) Ctrl+S writes the file in place, no dialog
        before = os.stat(project).st_mtime_ns
        press(app, window, "ctrl+s")
        wait_message(app, f"Saved {project}")
        assert os.stat(project).st_mtime_ns != before
        with open(project, "rb") as f:
            saved = tomllib.load(f)
        assert saved["values"]["hips"] == 1.0, saved["values"]
        assert "not_a_slider" not in saved["values"], saved["values"]
        assert saved["output"] == {"mod_name": "outside-mod", "layout": "redmod", "tab": "deploy",
                                   "unique_v_rig": True}, saved["output"]
        assert {"label": MALE, "depot_path": MALE_PATH, "include": True} in saved["include"], saved["include"]
        assert saved["groups"]["female_v"]["physics"]["breasts"] == 2.0, saved["groups"]
        assert not any(m.endswith("dialog answered from the MCP queue") for m in messages(app))

        # (3) Ctrl+N
        press(app, window, "ctrl+n")
        wait_message(app, "New project")
        wait_title(app, window, TITLE_PREFIX + "(Unsaved)")

        # (4) a close with unsaved changes is held; without them the program ends at once
        result = app.call("set_sliders", {"values": {"waist": 0.5}})
        assert not result.is_error, result.content
        assert app.get_state()["unsaved_changes"] is True
        tool(app, WMCTRL, "-c", TITLE_PREFIX)
        time.sleep(1.5)
        assert app.running(), "closed with unsaved changes"
        assert main_window(app) == window
        shot = app.screenshot(name="close_held")
        assert shot.width > 0
        result = app.call("new_project", {"discard": True})
        assert not result.is_error and result.text == "New project", result.content
        assert app.get_state()["unsaved_changes"] is False
        tool(app, WMCTRL, "-c", TITLE_PREFIX)
        assert app.wait_exit(20.0) == 0


# [SECTION] further starts

def further_starts(game, sets):
    """Four starts side by side; each is ready when its own log line appears."""
    cases = []
    try:
        def add(name, text, ready, settings_tail=""):
            app = e2e.Corvane(name, mcp=False, game=game, wolvenkit=True, configs=sets, ready=ready)
            cases.append(app)
            set_path = os.path.join(app.configs_dir, e2e.SAMPLE_SLIDER_SET)
            path = write(os.path.join(app.root, f"{name}.corv"), text(app, set_path))
            app.args = (path,)
            if settings_tail:
                with open(app.settings_path, encoding="utf-8") as f:
                    app.write_settings(f.read() + settings_tail(app))
            return path

        old = add("format3", lambda app, s: project_text(FEMALE_BODY, s, format_version=3),
                  r"saved before body groups")
        newer = add("format5", lambda app, s: project_text(FEMALE_BODY, s, format_version=5),
                    r"^Could not open format5\.corv: ")
        gone = add("gone", lambda app, s: project_text(
            FEMALE_BODY, os.path.join(app.root, "gone.corvs")).replace(
            f"name = \"{e2e.SAMPLE_SLIDER_SET_NAME}\"", "name = \"Gone set\""),
            r"^Slider configuration \"Gone set\" was not found")
        add("broken", lambda app, s: project_text(
            f"label = \"Broken import\"\ndepot_path = '{FEMALE_PATH}'\n"
            f"imported = '{os.path.join(app.root, 'imported', 'broken')}'\n", s),
            r"^Could not load Broken import: ",
            settings_tail=lambda app: (
                f"imported_bodies = [{{ label = \"Broken import\", depot_path = '{FEMALE_PATH}', "
                f"root = '{os.path.join(app.root, 'imported', 'broken')}' }}]\n"))
        os.makedirs(os.path.join(cases[-1].root, "imported", "broken"))

        for app in cases:
            app.start()
        by_name = {app.name: app for app in cases}

        # format 3: opened with its note
        note = (f"Opened {old}. It was saved before body groups, so nothing is ticked: tick the bodies to build in "
                "Body > Manage Bodies")
        wait_message(by_name["format3"], note, timeout=300.0)
        # format 5: refused, nothing opened
        wait_message(by_name["format5"],
                     "Could not open format5.corv: it was saved by a newer version of Corvane (format 5)")
        assert newer
        # the set is gone: the error stays, no "Opened"
        wait_message(by_name["gone"],
                     f"Slider configuration \"Gone set\" was not found; using {e2e.SAMPLE_SLIDER_SET_NAME}")
        assert not any(m.startswith("Opened ") for m in messages(by_name["gone"])), messages(by_name["gone"])
        assert gone
        # the imported body fails: the project is dropped, the title stays "(Unsaved)"
        broken = by_name["broken"]
        window = main_window(broken)
        time.sleep(0.5)
        wait_title(broken, window, TITLE_PREFIX + "(Unsaved)")
        assert not any(m.startswith("Opened ") for m in messages(broken)), messages(broken)
        for app in cases:
            assert app.running(), f"{app.name} ended"
    except BaseException:
        for app in cases:
            app.close(failed=True)
        raise
    for app in cases:
        app.close()


def main():
    game = e2e.sample_game()
    sets = [os.path.join(e2e.sample_slider_sets(), e2e.SAMPLE_SLIDER_SET)]
    first_start(game, sets)
    further_starts(game, sets)


if __name__ == "__main__":
    main()
