#!/usr/bin/env python3
"""Deploys after ordinary slider moves through the real corvane on its own X server, on a
private copy of the sample game and the WolvenKit stand-in as strict as the real CLI (it
rewrites every mesh it imports), driven over MCP.

Female V with "Sample V bodies": Arm size at 0.5 ticks her breast-size variants although no
slider changes their meshes; the deploy succeeds, and the log names each variant left out as
unchanged (the only failed part is the sample's deliberately unreadable arm cyberware mesh). Lower legs at 0.5 deploys too. A deploy after the chest slider alone ends in an info
status that counts the unchanged meshes left out, never in the error colour. Last, a check under
another mod name finds the earlier deploy (our own mod, by its ownership marker) in the way,
named, with the reason that says so."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

BUILD_TIMEOUT = 600.0
FEMALE_V = "Player body (feminine)"
DEFAULT_MOD = "corvane-mod"
OTHER_MOD = "mcp-mod"
VARIANTS = ("t0_000_pwa_base__full_breast_big.mesh", "t0_000_pwa_base__full_breast_small.mesh")
UNCHANGED_NOTES = (": nothing changed it; left out", ": its change is below the game mesh's precision; left out")
EARLIER_BUILD_REASON = "an earlier Corvane mod under another name"
# The arm cyberware mesh the sample game writes unreadable (testkit/lib/sample_game_cyberware.cpp):
# a build that refits the arms' cyberware leaves it out as a failed part.
BROKEN_CYBERWARE = ("a0_005_wa__arm_wire.mesh: bad format: parse error at line 1, column 81: syntax error while "
                    "parsing object - unexpected end of input; expected '}'")


def text_of(result, tool):
    assert not result.is_error, f"{tool} failed: {result.content}"
    return result.text


def sliders_at(app, values):
    """Every slider of the set at its default, then `values`."""
    state = app.get_state()
    defaults = {s["id"]: s["default"] for s in state["sliders"]}
    defaults.update(values)
    answer = text_of(app.call("set_sliders", {"values": defaults}), "set_sliders")
    assert answer.startswith("set "), answer


def deploy(app, overwrite):
    """Deploys under the current mod name; the idle state after it."""
    answer = text_of(app.call("deploy", {"overwrite": overwrite}), "deploy")
    assert answer == "deploy started; poll get_state until busy is null", answer
    return app.wait_idle(BUILD_TIMEOUT)


def unchanged_notes(app):
    """The depot paths the log names as left out unchanged, so far."""
    notes = []
    for record in app.log_records():
        for ending in UNCHANGED_NOTES:
            if record["message"].endswith(ending):
                notes.append(record["message"][: -len(ending)])
    return notes


def assert_deployed(status, archive):
    """A deploy that went through: the summary, in the info colour unless the only part left out
    is the sample's arm cyberware mesh, which the sample game makes unreadable on purpose."""
    assert status["message"].startswith(f"Deployed {archive} ("), status
    assert "was not modified" not in status["message"], status
    if status["kind"] != "info":
        assert status["kind"] == "error" and status["message"].endswith(BROKEN_CYBERWARE) and \
            "; 1 left out (see the log), first: " in status["message"], status


def check_arm_size(app, archive):
    sliders_at(app, {"arms": 0.5})
    state = deploy(app, overwrite=False)
    status = state["status"]
    assert_deployed(status, archive)
    left_out = unchanged_notes(app)
    for variant in VARIANTS:
        assert any(path.endswith(variant) for path in left_out), f"{variant} not noted as unchanged: {left_out}"
    print(f"arm size 0.5: {status['message']}")


def check_lower_legs(app, archive):
    sliders_at(app, {"arms": 0.0, "lower_legs": 0.5})
    state = deploy(app, overwrite=True)
    status = state["status"]
    assert_deployed(status, archive)
    print(f"lower legs 0.5: {status['message']}")


def check_one_body_slider(app, archive):
    sliders_at(app, {"lower_legs": 0.0, "breasts": 0.5})
    state = deploy(app, overwrite=True)
    status = state["status"]
    assert status["kind"] == "info", f"a whole deploy in the error colour: {status}"
    assert status["message"].startswith(f"Deployed {archive} ("), status
    assert "unchanged, left out" in status["message"], status
    assert "(see the log)" not in status["message"], status
    print(f"chest 0.5: {status['message']}")


def check_earlier_mod_reported(app, sdk, archive):
    reply = sdk.call("set_output", {"mod_name": OTHER_MOD, "layout": "archive"})
    assert not reply.is_error, reply.content
    answer = text_of(sdk.call("check_conflicts", {}), "check_conflicts")
    assert answer.startswith("check started"), answer
    state = app.wait_idle(BUILD_TIMEOUT)
    last = state["deploy_check"]["last_check"]
    assert last is not None, state["deploy_check"]
    rows = [row for row in last["hand_installed"] if os.path.samefile(row["path"], archive)]
    assert rows, f"our earlier mod is not reported: {last}"
    row = rows[0]
    assert row["mod"] == DEFAULT_MOD, row
    assert any(reason.startswith(EARLIER_BUILD_REASON) for reason in row["reasons"]), row
    assert any(reason.startswith("replaces ") for reason in row["reasons"]), row
    assert not state["status"]["message"].endswith("no other body mods in the way"), state["status"]
    print(f"earlier mod: {row['mod']}: {row['reasons']}")


def main():
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-shapes-")
    try:
        game = e2e.private_game(os.path.join(scratch, "game"), ep1=True)
        # the private copy's archives are the shared game's: its warm cache serves the loads and builds
        with e2e.Corvane(game=game, wolvenkit=True, configs=e2e.sample_slider_sets(), warm=True) as app:
            state = e2e.wait_loaded(app, timeout=BUILD_TIMEOUT)
            assert state["body"]["label"] == FEMALE_V, state["body"]
            text_of(app.call("select_slider_set", {"name": e2e.SAMPLE_SLIDER_SET_NAME}), "select_slider_set")
            app.wait_idle(BUILD_TIMEOUT)
            app.wait_listed(BUILD_TIMEOUT)
            archive = os.path.join(game, "archive", "pc", "mod", DEFAULT_MOD + ".archive")
            check_arm_size(app, archive)
            check_lower_legs(app, archive)
            check_one_body_slider(app, archive)
            with e2e.SdkSession(app) as sdk:
                check_earlier_mod_reported(app, sdk, archive)
            assert app.stop() == 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("shapes deploy e2e: ok")


if __name__ == "__main__":
    main()
