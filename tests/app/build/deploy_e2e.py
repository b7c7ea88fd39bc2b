#!/usr/bin/env python3
"""Deploying, exporting and Export Body through the real corvane on its own X server, on a
private copy of the sample game with its mods and the WolvenKit stand-in, driven over MCP; each
of the five build tools is also called once through the official MCP SDK client.

Once the start body (female V) has loaded, set_sliders moves one of her sliders, which ticks
her. check_conflicts runs the deploy check: deploy_check.last_check names the sample's body mod
and the status reads "Checked: ...". set_output sets a mod name and the REDmod layout, and the
snapshot's `output` shows them. deploy, with the stand-in's pack held (and slowed), shows the
DEPLOYING banner across the preview in a main-window screenshot; after it the status is the
build summary, the archive is in mods/<stem>/archives/, and the recording gdbus and xdg-open on
PATH saw no call: an agent's build is never revealed. deploy again is refused until overwrite.
export writes the archive to its path. export_body of the loaded body as .glb with the nipple
overlay writes the body and the overlay that export_body.writes names."""
import json
import os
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
BODY_MOD_ARCHIVE = "curvy_body.archive"  # the sample game's body mod (testkit/lib/sample_game_mods.cpp)
# The pack of the mod is slowed, and held until the mid-build checks are done.
PACK_SLEEP_MS = 1500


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
    deadline = time.monotonic() + timeout
    while True:
        state = app.get_state()
        if predicate(state):
            return state
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} not reached after {timeout:g} s: busy {state['busy']!r}, "
                                 f"status {state['status']}")
        time.sleep(0.2)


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


def check_deploy(app, game, reveal_log):
    app.wait_listed(BUILD_TIMEOUT)
    gate = os.path.join(app.wolvenkit_dir, "hold.gate")
    with open(gate, "w", encoding="utf-8"):
        pass
    app.write_wolvenkit_control({"rules": [{"command": "pack", "sleep_ms": PACK_SLEEP_MS, "hold_while": gate}]})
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


def main():
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-deploy-")
    try:
        game = e2e.private_game(os.path.join(scratch, "game"), ep1=True, mods=True)
        reveal_log = recording_bin(os.path.join(scratch, "bin"))
        exports = os.path.join(scratch, "exports")
        os.makedirs(exports)
        env = {"PATH": os.path.join(scratch, "bin") + os.pathsep + os.environ.get("PATH", "")}
        with e2e.Corvane(game=game, wolvenkit=True, configs=e2e.sample_slider_sets(mods=True), env=env) as app:
            state = e2e.wait_loaded(app, timeout=BUILD_TIMEOUT)
            assert state["body"]["label"] == "Player body (feminine)", state["body"]
            move_one_slider(app, state)
            with e2e.SdkSession(app) as sdk:
                check_conflicts(app, sdk)
                check_set_output(app, sdk)
                archive = check_deploy(app, game, reveal_log)
                check_deploy_again(app, sdk, archive)
                check_export(app, sdk, exports)
                check_export_body(app, sdk, exports)
            assert recorded_calls(reveal_log) == [], recorded_calls(reveal_log)
            assert app.stop() == 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("deploy e2e: ok")


if __name__ == "__main__":
    main()
