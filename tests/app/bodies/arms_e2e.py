#!/usr/bin/env python3
"""V's arms in the real program, end to end: corvane on the sample game with the WolvenKit
stand-in and the sample slider sets, one start with an NPC body as `last_body`.

- the NPC body loads without touching an arm mesh (no stand-in run names one);
- female V then loads with her three arm meshes extracted and exported once each (their
  unbundle and export runs in the call log) and no arms warning in the log; her sample slider
  set, written for her body alone, compiles against the body joined with the arms: the status
  reads "Loaded {}" and get_state's sliders still list the `moves_fixed` arms slider, shown;
- loading her again (from the NPC body) runs no CLI call for the arms."""
import os
import sys

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

FEMALE = "Player body (feminine)"
NPC = "NPC woman (average)"
NPC_PATH = "base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh"
ARM_MESHES = ["a0_000_pwa_base_hq__full.mesh", "a0_000_pwa_base_hq__l.mesh", "a0_000_pwa_base_hq__r.mesh"]


def names(call, name):
    escaped = name.replace(".", "\\.")
    return any(name in arg or escaped in arg for arg in call["args"])


def arm_runs(app):
    return [(call["args"][0], arm) for call in app.wolvenkit_calls() for arm in ARM_MESHES if names(call, arm)]


def any_arm_runs(app):
    return [call for call in app.wolvenkit_calls() if any("arms_hq" in arg for arg in call["args"])]


def main():
    # a cold cache: the stand-in's runs for the arms are checked
    with e2e.Corvane(game=e2e.sample_game(), wolvenkit=True, warm=False, configs=e2e.sample_slider_sets(),
                     settings={"last_body": NPC_PATH}) as app:
        state = e2e.wait_loaded(app, NPC)
        assert state["body"]["depot_path"] == NPC_PATH, state["body"]
        assert any_arm_runs(app) == [], any_arm_runs(app)

        reply = app.call("select_body", {"body": "0"}).text
        assert reply == f"busy: Loading {FEMALE}...", reply
        state = e2e.wait_loaded(app, FEMALE)
        runs = arm_runs(app)
        for arm in ARM_MESHES:
            assert [command for command, name in runs if name == arm and command in ("unbundle", "export")] == \
                ["unbundle", "export"], (arm, runs)
        assert "arms for " not in app.log_text(), app.log_text()
        sliders = {row["id"]: row for row in state["sliders"]}
        assert "arms" in sliders and sliders["arms"]["hidden"] is False, state["sliders"]
        assert state["slider_set"]["name"] == e2e.SAMPLE_SLIDER_SET_NAME, state["slider_set"]

        # from the NPC body and back: the arms come from the cache
        before = len(app.wolvenkit_calls())
        assert app.call("select_body", {"body": NPC}).text == f"busy: Loading {NPC}..."
        e2e.wait_loaded(app, NPC)
        assert app.call("select_body", {"body": "0"}).text == f"busy: Loading {FEMALE}..."
        e2e.wait_loaded(app, FEMALE)
        assert [call for call in app.wolvenkit_calls()[before:] if any("arms_hq" in a for a in call["args"])] == []
        assert app.stop() == 0
    print("arms end to end: ok")


if __name__ == "__main__":
    main()
