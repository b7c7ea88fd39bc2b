#!/usr/bin/env python3
"""Game bodies' skin textures through corvane on the sample game and the WolvenKit stand-in:
female V loads with her skin (texture_available), <stem>.diffuse.png and .diffuse.from lie
beside the extracted mesh, and the next start runs no CLI call for it; the NPC body whose
materials lead nowhere leaves <stem>.diffuse.none, loads untextured, and the next start
searches no more. Restarts of one instance share its data folder (the cache) and its stand-in (the call log).

The first start (on_start loads the last body, female V, with the sample slider sets) also
checks the get_state snapshot once busy is null: the 31 keys in order, the body, its slider set,
sliders and groups, the wardrobe's default fit, the home camera, the window at 1400 x 900 points,
no window or dialog open, the agent server's port and perf; set_physics answers with set_group and set and the next snapshot shows the change;
through the official MCP SDK client get_state and set_physics give one text item of JSON each."""
import json
import os
import sys

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

FEMALE = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh"
FEMALE_LABEL = "Player body (feminine)"
SLIDER_IDS = ["breasts", "waist", "hips", "lower_legs", "smooth_torso", "arms", "nipple_size", "nipple_protrusion"]
UNTEXTURED = "base\\characters\\common\\base_bodies\\man_fat\\t0_000_mf_base__full.mesh"


def extracted(data_home, depot_path, extension):
    stem = depot_path.replace("\\", "/").rsplit(".", 1)[0]
    return os.path.join(data_home, "tavrel", "cache", "extract", f"{stem}.{extension}")


def load(app, body):
    """Starts corvane with `body` as the last body; returns its idle state and its CLI calls."""
    app.stop()
    before = len(app.wolvenkit_calls())
    first = len(app.log_records())
    app.write_settings(e2e.settings_toml({"mcp_on_start": True, "mcp_port": app.port, "mcp_token": app.token,
                                          "check_updates_on_start": False, "last_body": body}))
    app.start()
    state = app.wait_idle(timeout=300)
    app.wait_cli_quiet(start=first)
    return state, app.wolvenkit_calls()[before:]


def check_snapshot(app, state):
    """The snapshot of the start body, polled until busy is null."""
    e2e.check_state_keys(state)
    assert state["body"] == {"label": FEMALE_LABEL, "depot_path": FEMALE, "imported": False, "modified": False,
                             "loading": False}, state["body"]
    slider_set = state["slider_set"]
    assert list(slider_set) == ["name", "path", "profile"], slider_set
    assert slider_set["name"] == e2e.SAMPLE_SLIDER_SET_NAME and slider_set["profile"] == "female", slider_set
    assert os.path.normpath(os.path.join(app.work, slider_set["path"])) == app.configs_dir, slider_set
    assert [row["id"] for row in state["sliders"]] == SLIDER_IDS, state["sliders"]
    assert all(row["value"] == row["default"] for row in state["sliders"]), state["sliders"]
    # the golden groups, female V's loaded; her garment count follows the listing
    with open(os.path.join(e2e.source_dir(), "tests", "app", "bodies", "golden", "groups.json"), encoding="utf-8") as f:
        golden = json.load(f)
    for group in golden:
        group["loaded"] = group["group"] == "female_v"
    for group, seen in zip(golden, state["groups"]):
        if group["wardrobe"] is not None and seen["wardrobe"] is not None:
            group["wardrobe"]["garments_included"] = seen["wardrobe"]["garments_included"]
    assert state["groups"] == golden, json.dumps(state["groups"], indent=1)[:2000]
    assert state["wardrobe"]["fit"] == {"min_gap_mm": 2, "smoothing_passes": 4, "follow_full_cm": 12,
                                        "follow_none_cm": 35}, state["wardrobe"]["fit"]
    camera = state["view"]["camera"]
    assert camera["home"] is True and camera["yaw"] == 90 and camera["pitch"] == 5.729578018188477, camera
    assert state["window"]["size"] == [1400, 900] and state["window"]["pixels_per_point"] == 1, state["window"]
    assert state["physics"]["group"] == "female_v" and state["physics"]["can_walk"] is True, state["physics"]
    # no window, dialog or form open; the agent server on the harness's port with no UI work
    assert not any(open_ for key, open_ in state["windows"].items() if key not in ("settings_tab", "help")), \
        state["windows"]
    assert state["windows"]["help"] is None and state["dialog"] is None and state["feedback"] is None, state["windows"]
    assert state["mcp"] == {"port": app.port, "ui_tools_running": 0, "embedded_windows": False,
                            "file_dialog_queued": None}, state["mcp"]
    assert isinstance(state["updates"], dict), state["updates"]
    print(f"snapshot: 31 keys, {len(state['sliders'])} sliders, camera {camera}, perf {state['perf']}")


def check_set_physics(app):
    """set_physics over the harness's client, then get_state and set_physics through the SDK;
    female V's multipliers go back to their values at the end."""
    before = app.get_state()["physics"]
    reply = e2e.check_physics_answer(app.call("set_physics", {"breasts": 5, "glutes": 0.25}), "female_v")
    assert reply["set"] == {"enabled": before["enabled"], "breasts": 2, "glutes": 0.25, "wardrobe": before["wardrobe"],
                            "cloth_in_mod": before["cloth_in_mod"]}, reply["set"]
    physics = app.get_state()["physics"]
    assert (physics["breasts"], physics["glutes"]) == (2, 0.25), physics
    with e2e.SdkSession(app) as sdk:
        state = sdk.call("get_state", {})
        assert not state.is_error, state.content
        e2e.check_state_keys(state.json())
        reply = e2e.check_physics_answer(sdk.call("set_physics", {"group": "male_v", "enabled": True}), "male_v")
        # the answer's physics stays the loaded group's; `set` is male V's
        assert reply["group"] == "female_v" and reply["breasts"] == 2, reply
        assert reply["set"]["enabled"] is True, reply["set"]
    male = next(group for group in app.get_state()["groups"] if group["group"] == "male_v")
    assert male["physics"]["enabled"] is True, male
    e2e.check_physics_answer(app.call("set_physics", {"group": "male_v", "enabled": False, "breasts": before["breasts"],
                                                      "glutes": before["glutes"]}), "male_v")
    e2e.check_physics_answer(app.call("set_physics", {"breasts": before["breasts"], "glutes": before["glutes"]}),
                             "female_v")
    print("set_physics: female V's breasts 5 stored as 2, male V's enabled through the SDK")


def main():
    game = e2e.sample_game()
    # the game's walk is not under test here: its loader would add runs to the call log
    # a cold cache: the stand-in's runs for the skin textures are checked
    with e2e.Corvane(game=game, wolvenkit=True, warm=False, configs=e2e.sample_slider_sets(),
                     settings={"last_body": FEMALE}, env={"TVL_BUILTIN_WALK": "1"}) as app:
        data_home = app.data_home  # kept across the restarts below, with the cache in it
        state = app.wait_idle(timeout=300)
        check_snapshot(app, state)
        check_set_physics(app)
        app.wait_cli_quiet()  # her head and nipple overlay are cached before the restart
        assert state["view"]["texture_available"] is True, state
        png, note = extracted(data_home, FEMALE, "diffuse.png"), extracted(data_home, FEMALE, "diffuse.from")
        assert os.path.isfile(png) and os.path.isfile(note), (png, note)
        with open(note, encoding="utf-8") as f:
            assert f.read().endswith("t0_000_pwa_base__full_d01.xbm")
        assert any(call["args"][:1] == ["export"] and call["args"][1].endswith(".xbm") for call in app.wolvenkit_calls())

        # the next start takes mesh and skin from the cache
        state, calls = load(app, FEMALE)
        assert state["view"]["texture_available"] is True, state
        assert calls == [], calls

        # materials that lead nowhere: the marker, no texture, and no search the next time
        state, calls = load(app, UNTEXTURED)
        assert state["view"]["texture_available"] is False, state
        assert state["status"]["kind"] == "info", state["status"]
        assert os.path.isfile(extracted(data_home, UNTEXTURED, "diffuse.none"))
        assert not os.path.exists(extracted(data_home, UNTEXTURED, "diffuse.png"))
        assert any(call["args"][:1] == ["convert"] for call in calls), calls
        state, calls = load(app, UNTEXTURED)
        assert state["view"]["texture_available"] is False, state
        assert calls == [], calls
        app.screenshot(name="untextured")
    print("skin textures of game bodies: ok")


if __name__ == "__main__":
    main()
