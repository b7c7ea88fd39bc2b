#!/usr/bin/env python3
"""Game bodies' skin textures through corvane on the sample game and the WolvenKit stand-in:
female V loads with her skin (texture_available), <stem>.diffuse.png and .diffuse.from lie
beside the extracted mesh, and the next start runs no CLI call for it; the NPC body whose
materials lead nowhere leaves <stem>.diffuse.none, loads untextured, and the next start
searches no more. Restarts of one instance share its data folder (the cache) and its stand-in (the call log)."""
import os
import sys

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

FEMALE = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh"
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


def main():
    game = e2e.sample_game()
    # the game's walk is not under test here: its loader would add runs to the call log
    with e2e.Corvane(game=game, wolvenkit=True, settings={"last_body": FEMALE}, env={"TVL_BUILTIN_WALK": "1"}) as app:
        data_home = app.data_home  # kept across the restarts below, with the cache in it
        state = app.wait_idle(timeout=300)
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
