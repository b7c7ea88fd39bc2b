#!/usr/bin/env python3
"""Deploying, exporting and Export Body through the real corvane on its own X server, on a
private copy of the sample game with its mods and the WolvenKit stand-in, driven over MCP; each
of the five build tools is also called once through the official MCP SDK client.

Once the start body (female V) has loaded, set_sliders moves one of her sliders, which ticks
her. check_conflicts runs the deploy check: deploy_check.last_check names the sample's body mod
and the status reads "Checked: ...". set_output sets a mod name and the REDmod layout, and the
snapshot's `output` shows them. deploy, with the stand-in's pack held, shows the
DEPLOYING banner across the preview in a main-window screenshot; after it the status is the
build summary, the archive is in mods/<stem>/archives/, and the recording gdbus and xdg-open on
PATH saw no call: an agent's build is never revealed. deploy again is refused until overwrite.
export writes the archive to its path. export_body of the loaded body as .glb with the nipple
overlay writes the body and the overlay that export_body.writes names.

The game also holds the sample's mods in the way (--mods-in-the-way), which a plain deploy never
checks for. After the builds the same program is driven through the model tools, each answer
one text item (JSON where the tool answers JSON, isError on each refusal): the body list and
its include ticks (the snapshot's groups and output.build follow), the garment ticks by type,
the fit, a garment preview on the shaped body, the camera and the skin texture, the four side
tabs, an Inspector pick, the windows (each one in get_state.windows, the Build pane in a
screenshot), a checked deploy stopped at the conflict prompt, the About dialog's page and the
guide handed to the recording xdg-open, the file-dialog queue, the log's tail, and the window's
close held by the unsaved-changes prompt and cancelled.

Last, the modal prompts as the user meets them, driven through the window with the ui_* tools
(get_state.dialog names each prompt, ui_find lists its heading and buttons, each is taken in a
screenshot at ui_scale 1.5 and 1): the mod name typed in the Build pane and Ctrl+N raise
"Unsaved changes", Escape keeps the changes, DON'T SAVE starts a new project; DEPLOY MOD stops
at "Before deploying" with the mods installed by hand, CANCEL says "Deploy cancelled", MOVE
ASIDE moves them into a backup folder with its restore.json and checks again; DEPLOY ANYWAY
deploys corvane-mod, and deploying again raises "Replace the mod?" naming its file and folder,
where REPLACE builds; Help > About Corvane... shows About and CLOSE closes it."""
import json
import os
import re
import shutil
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

BUILD_TIMEOUT = 600.0
MOD_NAME = "E2E Body Mod"
MOD_STEM = "E2E_Body_Mod"  # the mod name as a file stem
FEMALE_V = "Player body (feminine)"
MALE_V = "Player body (masculine)"
BODY_MOD_ARCHIVE = "curvy_body.archive"  # the sample game's body mod (testkit/lib/sample_game_mods.cpp)
# What the window needs to answer a click or a key, however busy the machine.
UI_TIMEOUT = 60.0
# The refusals of the buttons that stay the user's.
MOVE_ASIDE_REFUSAL = ("move_aside changes the game folder: that button stays the user's (see the deploy tool for "
                      "what MCP may deploy)")
DEPLOY_ANYWAY_REFUSAL = ("deploy_anyway changes the game folder: that button stays the user's (see the deploy tool "
                         "for what MCP may deploy)")


# [SECTION] helpers

def recording_bin(folder):
    """A folder with `gdbus` and `xdg-open` that only append their arguments to calls.log."""
    os.makedirs(folder)
    log = os.path.join(folder, "calls.log")
    for name in ("gdbus", "xdg-open"):
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\necho "{name} $*" >> "{log}"\nexit 0\n')
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return log


def recorded_calls(log):
    try:
        with open(log, encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def text_of(result, tool):
    assert not result.is_error, f"{tool} failed: {result.content}"
    return result.text


def wait_state(app, predicate, what, timeout=BUILD_TIMEOUT):
    """Polls get_state until `predicate` holds; returns that snapshot."""
    return e2e.poll_state(app.get_state, predicate, what, timeout)


def pack_started(app):
    """Whether the stand-in's call log holds a pack run; a line it is still writing is skipped."""
    try:
        with open(os.path.join(app.wolvenkit_dir, e2e.corvane.CALL_LOG), encoding="utf-8") as f:
            lines = [line for line in f if line.endswith("\n")]
    except FileNotFoundError:
        return False
    return any(json.loads(line)["args"][:1] == ["pack"] for line in lines)


def move_one_slider(app, state):
    """Moves the first slider of the loaded body off its default (this ticks the body)."""
    slider = next(s for s in state["sliders"] if s["max"] > s["min"] and not s["hidden"])
    value = slider["max"] if slider["default"] != slider["max"] else slider["min"]
    answer = text_of(app.call("set_sliders", {"values": {slider["id"]: value}}), "set_sliders")
    assert answer == "set 1 sliders", answer
    return slider["id"]


def banner_coverage(shot, box):
    """The share of the samples in the band's rows at the preview's left edge (where no body
    stands) that are yellow: the band spans the preview's middle third across its whole width;
    without it the place is the near-black background and the cyan grid."""
    left, top, right, bottom = box
    band = round((bottom - top) / 3)
    middle = (top + bottom) // 2
    samples = yellow = 0
    for y in range(middle - band // 2 + 4, middle + band // 2 - 4, 3):
        for x in range(left + 4, left + (right - left) // 8, 3):
            r, g, b, _ = shot.pixel(x, y)
            samples += 1
            if r > 50 and g > r // 2 and r > 2 * b:
                yellow += 1
    return yellow / max(samples, 1)


# [SECTION] the checks

def check_conflicts(app, sdk):
    answer = text_of(sdk.call("check_conflicts", {}), "check_conflicts")
    assert answer == "check started; poll get_state until busy is null, then read deploy_check.last_check", answer
    state = app.wait_idle(BUILD_TIMEOUT)
    assert state["status"]["kind"] == "info" and state["status"]["message"].startswith("Checked: "), state["status"]
    last = state["deploy_check"]["last_check"]
    assert last is not None, state["deploy_check"]
    named = [row for group in ("vortex_managed", "hand_installed", "used") for row in last[group]
             if row["path"].endswith(BODY_MOD_ARCHIVE)]
    assert named, f"the body mod is not among the mods found: {last}"
    print(f"deploy check: {state['status']['message']}; {named[0]['mod']}: {named[0]['reasons']}")


def check_set_output(app, sdk):
    answer = sdk.call("set_output", {"mod_name": MOD_NAME, "layout": "redmod"})
    reply = answer.json() if not answer.is_error else None
    assert reply is not None, answer.content
    assert list(reply) == ["mod_name", "group", "refit_wardrobe", "layout", "tab", "unique_v_rig", "unique_v_rig_shown",
                           "wardrobe_fit", "wardrobe_fit_shown", "unsaved_changes"], list(reply)
    assert reply["mod_name"] == MOD_NAME and reply["layout"] == "redmod" and reply["group"] == "female_v", reply
    output = app.get_state()["output"]
    assert output["mod_name"] == MOD_NAME and output["layout"] == "redmod", output
    assert output["build"]["groups"] == ["female_v"] and not output["build"]["nothing_to_build"], output["build"]


def checks_logged(app):
    """How many deploy checks have ended so far: their "Checked: ..." statuses in the log."""
    return sum(1 for record in app.log_records() if record["message"].startswith("Checked: "))


def check_deploy(app, game, reveal_log):
    app.wait_listed(BUILD_TIMEOUT)
    checks = checks_logged(app)
    # the pack of the mod is held until the mid-build checks are done
    gate = os.path.join(app.wolvenkit_dir, "hold.gate")
    with open(gate, "w", encoding="utf-8"):
        pass
    app.write_wolvenkit_control({"rules": [{"command": "pack", "hold_while": gate}]})
    try:
        answer = text_of(app.call("deploy", {}), "deploy")
        assert answer == "deploy started; poll get_state until busy is null", answer
        # held at the pack: the build is under way and its banner is up
        wait_state(app, lambda _: pack_started(app), "the pack run")
        state = app.get_state()
        assert state["busy"] is not None, state["status"]
        shot = app.screenshot(name="deploying")
        # a row in the preview's upper third, above the banner's band
        box = e2e.preview_box(shot, row=shot.height // 4, column_inset=4)
        coverage = banner_coverage(shot, box)
        print(f"mid-build screenshot: preview {box}, band rows {coverage:.0%} yellow; busy {state['busy']!r}")
        assert coverage > 0.6, \
            f"no DEPLOYING banner across the preview ({coverage:.0%} of the band's samples yellow)"
    finally:
        app.release_wolvenkit()
    state = app.wait_idle(BUILD_TIMEOUT)
    archive = os.path.join(game, "mods", MOD_STEM, "archives", MOD_STEM + ".archive")
    # the summary; parts the stand-in's garments leave out make it an error-coloured one
    assert state["status"]["message"].startswith(f"Deployed {archive} ("), state["status"]
    assert os.path.isfile(archive), f"no {archive}; status {state['status']}"
    # a deploy without `check` never looks for the mods in the way
    assert state["dialog"] is None and checks_logged(app) == checks, (state["dialog"], checks_logged(app))
    assert recorded_calls(reveal_log) == [], f"an agent's build was revealed: {recorded_calls(reveal_log)}"
    print(f"deployed: {state['status']['message']}")
    return archive


def check_deploy_again(app, sdk, archive):
    refused = sdk.call("deploy", {})
    assert refused.is_error and refused.text == \
        f"{archive} already exists; pass overwrite: true to replace it", refused.text
    answer = text_of(app.call("deploy", {"overwrite": True}), "deploy")
    assert answer == "deploy started; poll get_state until busy is null", answer
    state = app.wait_idle(BUILD_TIMEOUT)
    assert state["status"]["message"].startswith(f"Deployed {archive} ("), state["status"]


def check_export(app, sdk, folder):
    target = os.path.join(folder, "exported.archive")
    answer = text_of(sdk.call("export", {"path": target}), "export")
    assert answer == "export started; poll get_state until busy is null", answer
    state = app.wait_idle(BUILD_TIMEOUT)
    assert state["status"]["message"].startswith(f"Exported {target} ("), state["status"]
    assert os.path.getsize(target) > 0, target


def check_export_body(app, sdk, folder):
    writes = app.get_state()["export_body"]["writes"]
    # the window's choices: a game mesh with its morphtarget and the overlay
    assert len(writes) == 3 and writes[0].endswith(".mesh") and writes[1].endswith(".morphtarget"), writes
    body = os.path.join(folder, os.path.splitext(writes[0])[0] + ".glb")
    overlay = os.path.join(folder, os.path.splitext(writes[2])[0] + ".glb")
    answer = text_of(sdk.call("export_body", {"path": body, "format": "glb", "include_nipples": True}), "export_body")
    assert answer == "export started in the background; poll get_state until busy is null, then read status", answer
    state = app.wait_idle(BUILD_TIMEOUT)
    expected = f"Exported body to {body}, with {os.path.basename(overlay)}"
    assert state["status"] == {"kind": "info", "message": expected}, state["status"]
    for path in (body, overlay):
        with open(path, "rb") as f:
            assert f.read(4) == b"glTF", path
    print(f"export_body: {state['status']['message']}")


# [SECTION] the model tools, through the SDK client

class Agent:
    """The SDK session as an agent uses it: every answer one text item (an image for a
    screenshot), isError false on a done call and true on a refusal."""

    def __init__(self, sdk):
        self.sdk = sdk

    def text(self, tool, args=None):
        result = self.sdk.call(tool, args)
        assert result.is_error is False, f"{tool} {args} failed: {result.content}"
        return result.text

    def json(self, tool, args=None):
        return json.loads(self.text(tool, args))

    def refused(self, tool, args=None):
        result = self.sdk.call(tool, args)
        assert result.is_error is True, f"{tool} {args} was not refused: {result.content}"
        return result.text

    def state(self):
        return self.json("get_state", {})

    def wait(self, predicate, what, timeout=BUILD_TIMEOUT):
        """Polls get_state until `predicate` holds; returns that snapshot."""
        return e2e.poll_state(self.state, predicate, what, timeout,
                              lambda s: f"busy {s['busy']!r}, status {s['status']}, dialog {s['dialog']}")

    def wait_frames(self, frames=3, timeout=BUILD_TIMEOUT):
        """Polls until `frames` more frames have been drawn: what a call changed is on the screen."""
        first = self.state()["frame"]
        return self.wait(lambda s: s["frame"] >= first + frames, f"{frames} frames after {first}", timeout)

    def screenshot(self, app, name):
        """A main-window screenshot through the SDK, kept as <build>/e2e-screens/<script>/<name>.png."""
        self.wait_frames()
        result = self.sdk.call("screenshot", {})
        shot = app.save_screenshot(name, result.image())
        print(f"screenshot {os.path.join(e2e.screens_dir(), name + '.png')}")
        return shot


def wait_recorded(log, predicate, what, app, timeout=BUILD_TIMEOUT):
    """Waits until a line of the recording bin's log satisfies `predicate`; returns that line."""
    deadline = time.monotonic() + timeout
    while True:
        found = [line for line in recorded_calls(log) if predicate(line)]
        if found:
            return found[0]
        app.check_running(what)
        assert time.monotonic() < deadline, f"no {what}: {recorded_calls(log)}"
        time.sleep(0.2)


def project_page():
    """The project page address this build was configured with (CORVANE_PROJECT_PAGE)."""
    with open(os.path.join(e2e.build_dir(), "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("CORVANE_PROJECT_PAGE:"):
                return line.split("=", 1)[1].strip()
    raise AssertionError("CORVANE_PROJECT_PAGE is not in the build's cache")


def group_of(state, group_id):
    return next(group for group in state["groups"] if group["group"] == group_id)


def member_included(state, group_id, label):
    return next(m for m in group_of(state, group_id)["members"] if m["label"] == label)["include"]


def ticks(state):
    """Each group's include state and its members' ticks."""
    return [(group["group"], group["include"], [m["include"] for m in group["members"]]) for group in state["groups"]]


def model_bodies(app, agent):
    """select_body, then the body list and its include ticks: the snapshot follows each tick."""
    answer = agent.text("select_body", {"body": FEMALE_V})
    print(f"select_body: {answer}")
    state = agent.wait(lambda s: s["busy"] is None and s["body"] is not None and s["body"]["label"] == FEMALE_V
                       and not s["body"]["loading"] and s["wardrobe"]["listed"], "female V loaded and listed")
    if not state["body"]["modified"]:
        move_one_slider(app, state)  # the garment preview goes on a shaped body

    rows = agent.json("list_bodies", {})
    assert [row["index"] for row in rows] == list(range(len(rows))), rows
    female = next(row for row in rows if row["label"] == FEMALE_V)
    male = next(row for row in rows if row["label"] == MALE_V)
    assert female["group"] == "female_v" and female["include"] and female["active"], female
    assert male["group"] == "male_v" and not male["include"], male
    before = agent.state()
    assert not member_included(before, "male_v", MALE_V), group_of(before, "male_v")

    # ticked by its index
    answer = agent.text("set_active_body", {"body": str(male["index"])})
    state = agent.state()
    assert member_included(state, "male_v", MALE_V) and MALE_V in state["included_bodies"], group_of(state, "male_v")
    assert group_of(state, "male_v")["include"] != group_of(before, "male_v")["include"], group_of(state, "male_v")
    assert state["output"]["build"] != before["output"]["build"], state["output"]["build"]
    assert next(r for r in agent.json("list_bodies", {}) if r["label"] == MALE_V)["include"]
    print(f"set_active_body {male['index']}: {answer!r}; build includes {state['output']['build']['includes']!r}")

    # an unknown second name ticks nothing; then untick him by his label
    refused = agent.refused("set_include", {"bodies": [MALE_V, "no such body"], "include": False})
    assert refused == "no body matches `no such body`; see list_bodies", refused
    assert member_included(agent.state(), "male_v", MALE_V)
    reply = agent.json("set_include", {"bodies": [MALE_V], "include": False})
    assert list(reply) == ["status", "includes", "unsaved_changes"] and len(reply["status"]) == 1, reply
    state = agent.state()
    assert not member_included(state, "male_v", MALE_V) and MALE_V not in state["included_bodies"], state["groups"]
    assert ticks(state) == ticks(before), (ticks(state), ticks(before))
    assert state["output"]["build"] == before["output"]["build"], state["output"]["build"]
    assert reply["includes"] == state["output"]["build"]["includes"], (reply, state["output"]["build"])
    print(f"set_include: {reply}")


def model_wardrobe(app, agent):
    """The garment ticks by type, the fit, and a garment previewed on the shaped body."""
    state = agent.wait(lambda s: s["busy"] is None and s["wardrobe"]["listed"], "the garment listing")
    garments = agent.json("list_garments", {})
    refit = [g for g in garments if g["refit"]]
    assert refit, f"no garment is refit: {garments}"
    kind = refit[0]["type"]
    of_kind = [g for g in garments if g["type"].lower() == kind.lower()]
    ticked = [g for g in of_kind if g["include"]]
    # a garment left out of the refit (another body's, or a game garment that a mod's of the same
    # path replaces: the mod in the sample game's mod folder) shows no tick and counts in no
    # total, but keeps its own tick, which the tool's answer counts when it changes
    refitable = [g for g in of_kind if g["not_refit"] is None]
    included_before = state["wardrobe"]["included"]
    answer = agent.text("set_garments_included", {"types": [kind], "include": True})
    assert re.fullmatch(r"\d+ garments included", answer) and int(answer.split()[0]) <= len(of_kind), answer
    wardrobe = agent.state()["wardrobe"]
    assert wardrobe["included"] == included_before - len(ticked) + len(refitable), (wardrobe, of_kind)
    answer = agent.text("set_garments_included", {"types": [kind], "include": False})
    assert answer == f"{len(of_kind)} garments excluded", answer
    wardrobe = agent.state()["wardrobe"]
    assert wardrobe["included"] == included_before - len(ticked), wardrobe
    answer = agent.text("set_garments_included", {"types": [kind], "include": True})
    assert answer == f"{len(of_kind)} garments included", answer
    wardrobe = agent.state()["wardrobe"]
    assert wardrobe["included"] == included_before - len(ticked) + len(refitable), wardrobe
    assert [g["include"] for g in agent.json("list_garments", {}) if g["type"].lower() == kind.lower()] == \
        [g["not_refit"] is None for g in of_kind]
    refused = agent.refused("set_garments_included", {"types": ["no such type"], "include": True})
    assert refused == "no garment is of type no such type; see list_garments", refused
    print(f"set_garments_included types [{kind}]: {answer}")

    answer = agent.text("set_fit", {"follow_full_cm": 15, "follow_none_cm": 40})
    assert answer == "Female V's fit updated; the preview refits next frame", answer
    state = agent.state()
    for fit in (group_of(state, "female_v")["wardrobe"], state["wardrobe"]["fit"]):  # the group's and the live one
        assert abs(fit["follow_full_cm"] - 15) < 1e-4 and abs(fit["follow_none_cm"] - 40) < 1e-4, fit
    refused = agent.refused("set_fit", {"follow_full_cm": 40, "follow_none_cm": 30})
    assert refused == "follow_full_cm (40) must not be more than follow_none_cm (30)", refused
    print(f"set_fit: {answer}")

    name = refit[0]["name"]
    assert agent.text("preview_garment", {"garment": name}) == f"previewing {name}"
    state = agent.wait(lambda s: s["busy"] is None and s["wardrobe"]["preview"] is not None
                       and s["wardrobe"]["preview"]["pushed"] is not None, "the refit preview")
    print(f"preview_garment {name}: {state['wardrobe']['preview']}")
    agent.screenshot(app, "model_garment")


def model_view(app, agent):
    """The camera and the skin texture, then each side tab and an Inspector pick."""
    state = agent.state()
    answer = agent.text("set_view", {"yaw": 40, "pitch": 15, "distance": 3.4, "texture": True})
    assert answer == "view updated", answer
    view = agent.state()["view"]
    camera = view["camera"]
    assert abs(camera["yaw"] - 40) < 0.01 and abs(camera["pitch"] - 15) < 0.01, camera
    assert abs(camera["distance"] - 3.4) < 1e-5, camera
    assert view["texture"] is True and not camera["home"], view
    print(f"set_view: camera {camera}, texture available {view['texture_available']}")
    agent.screenshot(app, "model_camera_texture")
    assert state["view"]["camera"] != camera

    for tab in ("body", "wardrobe", "physics", "inspector"):
        assert agent.text("set_view", {"tab": tab}) == "view updated"
        assert agent.state()["view"]["tab"] == tab
        agent.screenshot(app, f"model_tab_{tab}")

    agent.text("set_view", {"tab": "body"})
    inspector = agent.json("set_inspector", {"pick": [0, 0]})
    assert inspector["pick"] == [0, 0], inspector
    state = agent.state()
    assert state["view"]["tab"] == "inspector" and state["inspector"]["pick"] == [0, 0], state["view"]
    print(f"set_inspector pick [0, 0]: affects {inspector['affects']}")


def model_windows(app, agent):
    """Each window shown through show_window appears in get_state.windows; the Build pane in a
    screenshot. All are closed again before the dialogs."""
    answer = agent.text("show_window", {"window": "settings", "tab": "advanced"})
    assert answer == "settings window opened; it appears on the next frame", answer
    windows = agent.state()["windows"]
    assert windows["settings"] is True and windows["settings_tab"] == "advanced", windows
    agent.wait_frames()
    app.capture_screen("model_settings_advanced")
    print(f"screen {os.path.join(e2e.screens_dir(), 'model_settings_advanced.png')}")
    for window in ("bodies", "wardrobe", "export_body"):
        agent.text("show_window", {"window": window})
        assert agent.state()["windows"][window] is True, (window, agent.state()["windows"])
    answer = agent.text("show_window", {"window": "build"})
    assert answer.startswith("build pane opened in the main window"), answer
    assert agent.state()["windows"]["build"] is True
    print(f"windows: {agent.state()['windows']}")
    agent.wait_frames()
    app.capture_screen("model_windows")  # the secondary windows are native windows of their own
    print(f"screen {os.path.join(e2e.screens_dir(), 'model_windows.png')}")
    agent.screenshot(app, "model_build_pane")
    for window in ("settings", "bodies", "wardrobe", "export_body", "build"):
        agent.text("show_window", {"window": window, "open": False})
    windows = agent.state()["windows"]
    assert not any(windows[w] for w in ("settings", "bodies", "wardrobe", "export_body", "build")), windows
    assert windows["settings_tab"] == "general", windows


def model_conflict(app, agent):
    """A checked deploy stops at the conflict prompt (the sample's mods in the way); MOVE ASIDE
    stays the user's, CANCEL keeps the check's report."""
    checks = checks_logged(app)
    answer = agent.text("deploy", {"check": True})
    assert answer.startswith("deploy check started, as the Deploy button runs it"), answer
    state = agent.wait(lambda s: s["busy"] is None and s["dialog"] is not None, "the conflict prompt")
    dialog = state["dialog"]
    assert dialog["kind"] == "conflict" and dialog["answers"] == ["check_again", "cancel"], dialog
    assert checks_logged(app) == checks + 1, checks_logged(app)
    agent.screenshot(app, "model_deploy_checked")  # the prompt itself is not drawn yet
    assert dialog["user_only"] == ["move_aside", "deploy_anyway"], dialog
    refused = agent.refused("answer_dialog", {"answer": "move_aside"})
    assert refused.startswith("move_aside changes the game folder"), refused
    assert agent.state()["dialog"] == dialog
    answer = agent.text("answer_dialog", {"dialog": "conflict", "answer": "Cancel"})
    assert answer.startswith("conflict: cancel; ") and "Deploy cancelled" in answer, answer
    state = agent.state()
    assert state["dialog"] is None, state["dialog"]
    assert state["status"] == {"kind": "info", "message": "Deploy cancelled"}, state["status"]
    last = state["deploy_check"]["last_check"]
    assert last is not None, state["deploy_check"]
    print(f"conflict: {len(dialog['problems'])} problem(s); cancelled, last_check kept")


def model_help(app, agent, reveal_log):
    """About's PROJECT PAGE and CLOSE, then the guide: both through the recording xdg-open."""
    assert agent.text("show_window", {"window": "about"}) == "about window opened; it appears on the next frame"
    dialog = agent.state()["dialog"]
    assert dialog["kind"] == "help" and dialog["which"] == "about", dialog
    page = project_page()
    answer = agent.text("answer_dialog", {"dialog": "help", "answer": "open_page"})
    assert answer.startswith("help: open_page; "), answer
    wait_recorded(reveal_log, lambda line: line == f"xdg-open {page}", "the project page opened", app)
    answer = agent.text("answer_dialog", {"answer": "close"})
    assert answer.startswith("help: close; "), answer
    state = agent.state()
    assert state["dialog"] is None and state["windows"]["help"] is None, state["windows"]

    answer = agent.text("help_action", {"action": "documentation"})
    assert answer.startswith("opened in the browser; "), answer
    guide = os.path.join("docs", "index.html")
    line = wait_recorded(reveal_log, lambda line: line.startswith("xdg-open ") and line.endswith(guide),
                         "the guide opened", app)
    assert os.path.isfile(line.split(" ", 1)[1]), line
    print(f"xdg-open saw: {recorded_calls(reveal_log)}")


def model_services(app, agent, scratch):
    """The file-dialog queue and the log's tail."""
    path = os.path.join(scratch, "queued.corv")
    assert agent.json("ui_file_dialog", {"path": path}) == {"queued": [path]}
    assert agent.state()["mcp"]["file_dialog_queued"] == [path]
    assert agent.json("ui_file_dialog", {"clear": True}) == {"queued": None}
    assert agent.state()["mcp"]["file_dialog_queued"] is None

    tail = agent.text("get_log", {"lines": 5}).split("\n")
    assert len(tail) == 5 and any('MCP tool ui_file_dialog {"clear":true}' in line for line in tail), tail
    print(f"get_log 5: {tail[-1]!r}")


def model_unsaved_close(app, agent, scratch):
    """A slider moved after saving: the window's close is held by the unsaved-changes prompt,
    and CANCEL leaves the program running."""
    project = os.path.join(scratch, "model.corv")
    agent.text("save_project", {"path": project})
    state = agent.state()
    assert state["unsaved_changes"] is False and state["project"] == project, (state["project"], state["status"])
    slider = next(s for s in state["sliders"] if s["max"] > s["min"] and not s["hidden"])
    middle = (slider["min"] + slider["max"]) / 2
    value = middle if slider["value"] != middle else slider["max"]
    assert agent.text("set_sliders", {"values": {slider["id"]: value}}) == "set 1 sliders"
    assert agent.state()["unsaved_changes"] is True
    assert agent.text("app_window", {"action": "close"}).startswith("sent; ")
    state = agent.wait(lambda s: s["dialog"] is not None, "the unsaved-changes prompt")
    dialog = state["dialog"]
    assert dialog["kind"] == "unsaved" and dialog["answers"] == ["save", "dont_save", "cancel"], dialog
    answer = agent.text("answer_dialog", {"dialog": "unsaved", "answer": "cancel"})
    assert answer.startswith("unsaved: cancel; "), answer
    state = agent.wait_frames()
    assert state["dialog"] is None and state["unsaved_changes"] is True, state["dialog"]
    app.check_running("the program after CANCEL")
    print(f"unsaved prompt before {dialog['before']!r}: cancelled, still running")


def check_model_tools(app, agent, scratch, reveal_log):
    model_bodies(app, agent)
    model_wardrobe(app, agent)
    model_view(app, agent)
    model_windows(app, agent)
    model_conflict(app, agent)
    model_help(app, agent, reveal_log)
    model_services(app, agent, scratch)
    model_unsaved_close(app, agent, scratch)


# [SECTION] the modal prompts, driven through the window as a user drives them

def ui(agent, tool, args):
    """A ui_* call that must go through: its report {done, frames, notes}."""
    report = agent.json(tool, args)
    assert report["done"] is True, report
    return report


def labels_on_screen(agent, label, role=None):
    """The main window's widgets ui_find lists for `label` (and `role`), as (role, label) pairs."""
    args = {"label": label} if role is None else {"label": label, "role": role}
    return [(w["role"], w.get("label") or w.get("value")) for w in agent.json("ui_find", args)["widgets"]]


def wait_laid_out(agent, label, role):
    """Waits until the widget stands still (the Build pane slides in): its rectangle the same
    in two snapshots a few frames apart."""
    deadline = time.monotonic() + UI_TIMEOUT
    last = None
    while True:
        rects = [w["rect"] for w in agent.json("ui_find", {"label": label, "role": role})["widgets"] if w.get("visible")]
        if rects and rects == last:
            return
        assert time.monotonic() < deadline, f"{role} `{label}` did not settle: {rects}"
        last = rects
        agent.wait_frames(3, UI_TIMEOUT)


def wait_dialog(agent, kind, what, timeout=BUILD_TIMEOUT):
    return agent.wait(lambda s: s["busy"] is None and s["dialog"] is not None and s["dialog"]["kind"] == kind, what,
                      timeout)


def prompt_shots(app, agent, name):
    """The main window with the prompt at ui_scale 1 and 1.5, back at 1 after."""
    for scale in (1.5, 1.0):
        agent.text("set_options", {"ui_scale": scale})
        agent.screenshot(app, f"prompt_{name}_{str(scale).replace('.', '_')}")


def prompts_unsaved(app, agent):
    """The mod name typed in the Build pane, then Ctrl+N: "Unsaved changes" with its three
    buttons; Escape keeps the project as it is; Ctrl+N and DON'T SAVE start a new one."""
    agent.text("show_window", {"window": "build", "open": True})
    wait_laid_out(agent, "Mod name", "textinput")
    ui(agent, "ui_click_label", {"label": "Mod name", "role": "textinput"})
    ui(agent, "ui_key", {"key": "Ctrl+A"})
    ui(agent, "ui_type", {"text": "Prompt Mod"})
    ui(agent, "ui_key", {"key": "Enter"})
    state = agent.wait(lambda s: s["output"]["mod_name"] == "Prompt Mod", "the typed mod name", UI_TIMEOUT)
    assert state["unsaved_changes"] is True, state["unsaved_changes"]
    ui(agent, "ui_key", {"key": "Ctrl+N"})
    state = wait_dialog(agent, "unsaved", "the unsaved-changes prompt", UI_TIMEOUT)
    assert state["dialog"]["before"] == "starting a new project", state["dialog"]
    agent.wait_frames()
    assert ("label", "Unsaved changes") in labels_on_screen(agent, "Unsaved changes"), \
        labels_on_screen(agent, "Unsaved changes")
    for button in ("SAVE", "DON'T SAVE", "CANCEL"):
        assert ("button", button) in labels_on_screen(agent, button, "button"), (button, labels_on_screen(agent, button))
    prompt_shots(app, agent, "unsaved")
    ui(agent, "ui_key", {"key": "Escape"})
    state = agent.wait(lambda s: s["dialog"] is None, "the prompt dismissed by Escape", UI_TIMEOUT)
    assert state["unsaved_changes"] is True and state["output"]["mod_name"] == "Prompt Mod", state["output"]
    assert state["windows"]["build"] is True, state["windows"]  # Escape went to the prompt, not the pane

    ui(agent, "ui_key", {"key": "Ctrl+N"})
    wait_dialog(agent, "unsaved", "the unsaved-changes prompt again", UI_TIMEOUT)
    agent.wait_frames()
    ui(agent, "ui_click_label", {"label": "DON'T SAVE"})
    state = agent.wait(lambda s: s["dialog"] is None and s["output"]["mod_name"] == "corvane-mod", "the new project", UI_TIMEOUT)
    assert state["status"] == {"kind": "info", "message": "New project"}, state["status"]
    assert state["project"] is None and state["unsaved_changes"] is False, (state["project"], state["unsaved_changes"])
    print("unsaved prompt: Escape kept the changes; DON'T SAVE started a new project")


def press_deploy(agent):
    """DEPLOY MOD pressed in the Build pane: the deploy check runs and its prompt opens. The button
    waits for the garment listing as for any task (a new project lists them again)."""
    agent.wait(lambda s: s["busy"] is None and s["wardrobe"]["listed"] and not s["wardrobe"]["scanning"],
               "idle, with the garments listed, before deploying")
    ui(agent, "ui_click_label", {"label": "Deploy Mod", "role": "button"})
    state = wait_dialog(agent, "conflict", "the deploy check's prompt")
    agent.wait_frames()
    return state


def prompts_conflict(app, agent, game):
    """DEPLOY MOD stops at "Before deploying" with the mods installed by hand; CANCEL; then
    MOVE ASIDE moves them into a backup folder with its restore.json and checks again."""
    # the new project left her unshaped: a deploy would write no body, so nothing could be in its way
    move_one_slider(app, agent.state())
    assert FEMALE_V in agent.state()["included_bodies"], agent.state()["included_bodies"]
    state = press_deploy(agent)
    on_screen = labels_on_screen(agent, "Installed by hand")
    assert ("label", "Installed by hand") in on_screen, on_screen
    assert ("button", "MOVE ASIDE") in labels_on_screen(agent, "MOVE ASIDE", "button")
    prompt_shots(app, agent, "conflict")
    ui(agent, "ui_click_label", {"label": "CANCEL", "role": "button"})
    state = agent.wait(lambda s: s["dialog"] is None, "the conflict prompt cancelled", UI_TIMEOUT)
    assert state["status"] == {"kind": "info", "message": "Deploy cancelled"}, state["status"]
    assert state["deploy_check"]["last_check"] is not None, state["deploy_check"]

    checks = checks_logged(app)
    press_deploy(agent)
    # the button is the user's: an agent's click is refused and nothing leaves the game folder
    in_the_way = sorted(os.listdir(os.path.join(game, "archive", "pc", "mod")))
    refused = agent.refused("ui_click_label", {"label": "MOVE ASIDE", "role": "button"})
    assert refused.startswith(MOVE_ASIDE_REFUSAL), refused
    agent.wait_frames()
    state = agent.state()
    assert state["dialog"] is not None and state["dialog"]["kind"] == "conflict", state["dialog"]
    assert state["busy"] is None, state["busy"]
    assert sorted(os.listdir(os.path.join(game, "archive", "pc", "mod"))) == in_the_way
    assert state["deploy_check"]["moved_mods"] == [], state["deploy_check"]
    # the user's own click moves them
    logged = len(app.log_records())
    app.person_click("MOVE ASIDE", "button")
    moved = app.wait_for_log(r"^Moved .+ to .+; Settings > Advanced restores them$", BUILD_TIMEOUT, start=logged)["message"]
    folder = moved.split(" to ", 1)[1].rsplit("; Settings", 1)[0]
    assert os.path.isfile(os.path.join(folder, "restore.json")), os.listdir(folder)
    state = wait_dialog(agent, "conflict", "the check run again after the move")
    assert checks_logged(app) >= checks + 2, checks_logged(app)
    assert state["dialog"]["answers"] == ["check_again", "cancel"], state["dialog"]
    agent.wait_frames()
    assert labels_on_screen(agent, "MOVE ASIDE", "button") == [], "MOVE ASIDE with nothing left to move"
    print(f"conflict prompt: {moved}")


def prompts_overwrite(app, agent, game):
    """DEPLOY ANYWAY builds corvane-mod; deploying again over it shows "Replace the mod?" with
    the archive's file and folder, and REPLACE builds. An agent's click on DEPLOY ANYWAY is
    refused with nothing built; the user's own click deploys."""
    archive = os.path.join(game, "archive", "pc", "mod", "corvane-mod.archive")
    runs = len(app.wolvenkit_calls())
    refused = agent.refused("ui_click_label", {"label": "DEPLOY ANYWAY", "role": "button"})
    assert refused.startswith(DEPLOY_ANYWAY_REFUSAL), refused
    agent.wait_frames()
    state = agent.state()
    assert state["dialog"] is not None and state["dialog"]["kind"] == "conflict", state["dialog"]
    assert state["busy"] is None and not os.path.exists(archive), (state["busy"], archive)
    assert len(app.wolvenkit_calls()) == runs, "a build started"
    app.person_click("DEPLOY ANYWAY", "button")
    state = agent.wait(lambda s: s["busy"] is None and s["status"]["message"].startswith(f"Deployed {archive} ("),
                       "the deploy past the prompt")
    assert os.path.isfile(archive), state["status"]
    press_deploy(agent)
    app.person_click("DEPLOY ANYWAY", "button")
    state = wait_dialog(agent, "overwrite", "the Replace the mod? prompt")
    agent.wait_frames()
    text = f"corvane-mod.archive is already in {os.path.dirname(archive)}. Replace it?"
    assert ("label", text) in labels_on_screen(agent, "is already in"), labels_on_screen(agent, "is already in")
    prompt_shots(app, agent, "overwrite")
    ui(agent, "ui_click_label", {"label": "REPLACE", "role": "button"})
    state = agent.wait(lambda s: s["busy"] is None and s["dialog"] is None
                       and s["status"]["message"].startswith(f"Deployed {archive} ("), "the replacing deploy")
    print(f"overwrite prompt: replaced; {state['status']['message']}")


def prompts_about(app, agent):
    """Help > About Corvane... shows About; CLOSE closes it."""
    ui(agent, "ui_click_label", {"label": "Help"})
    ui(agent, "ui_click_label", {"label": "About Corvane..."})
    state = wait_dialog(agent, "help", "the About dialog", UI_TIMEOUT)
    assert state["dialog"]["which"] == "about", state["dialog"]
    agent.wait_frames()
    prompt_shots(app, agent, "about")
    # the title bar's Close matches too: the prompt's is the one written CLOSE
    closes = agent.json("ui_find", {"label": "CLOSE", "role": "button"})["widgets"]
    index = next(i for i, w in enumerate(closes) if w["label"] == "CLOSE")
    ui(agent, "ui_click_label", {"label": "CLOSE", "role": "button", "index": index})
    state = agent.wait(lambda s: s["dialog"] is None, "About closed", UI_TIMEOUT)
    assert state["windows"]["help"] is None, state["windows"]


def check_prompts(app, agent, game):
    prompts_unsaved(app, agent)
    prompts_conflict(app, agent, game)
    prompts_overwrite(app, agent, game)
    prompts_about(app, agent)


def main():
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-deploy-")
    try:
        game = e2e.private_game(os.path.join(scratch, "game"), ep1=True, mods=True, mods_in_the_way=True)
        reveal_log = recording_bin(os.path.join(scratch, "bin"))
        exports = os.path.join(scratch, "exports")
        os.makedirs(exports)
        env = {"PATH": os.path.join(scratch, "bin") + os.pathsep + os.environ.get("PATH", "")}
        configs = e2e.sample_slider_sets(mods=True, mods_in_the_way=True)
        # the cache starts as the warm one of the sample game with its mods (the same game without
        # the mods in the way): the program extracts only what those add
        with e2e.Corvane(game=game, wolvenkit=True, configs=configs, env=env, warm=e2e.sample_game(mods=True)) as app:
            state = e2e.wait_loaded(app, timeout=BUILD_TIMEOUT)
            assert state["body"]["label"] == FEMALE_V, state["body"]
            move_one_slider(app, state)
            with e2e.SdkSession(app) as sdk:
                check_conflicts(app, sdk)
                check_set_output(app, sdk)
                archive = check_deploy(app, game, reveal_log)
                check_deploy_again(app, sdk, archive)
                check_export(app, sdk, exports)
                check_export_body(app, sdk, exports)
                assert recorded_calls(reveal_log) == [], recorded_calls(reveal_log)
                check_model_tools(app, Agent(sdk), scratch, reveal_log)
                check_prompts(app, Agent(sdk), game)
            assert app.stop() == 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("deploy e2e: ok")


if __name__ == "__main__":
    main()
