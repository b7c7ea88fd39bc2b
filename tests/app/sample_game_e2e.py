#!/usr/bin/env python3
"""corvane on the sample game (with Phantom Liberty) and the WolvenKit stand-in, started with an
empty stored agent token: the game, the expansion and the CLI as linked, the "Phantom Liberty
installed" line, a new 64-digit token stored in the settings file (mode 0600) and accepted,
no tool debug lines with debug logging off, and SIGTERM ending it with 0."""
import os
import re
import stat
import sys
import tomllib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."))
from testkit import e2e  # noqa: E402


def main():
    game = e2e.sample_game(ep1=True)
    with e2e.Corvane(game=game, wolvenkit=True, token="") as app:
        # The harness connected with the token the program made and stored.
        assert re.fullmatch(r"[0-9a-f]{64}", app.token), app.token
        with open(app.settings_path, "rb") as f:
            assert tomllib.load(f)["mcp_token"] == app.token
        mode = stat.S_IMODE(os.stat(app.settings_path).st_mode)
        assert mode == 0o600, oct(mode)

        state = app.wait_idle()
        assert state["game"] == game, state["game"]
        assert state["phantom_liberty"] is True
        assert state["wolvenkit_cli"] == app.wolvenkit_exe, state["wolvenkit_cli"]
        assert app.token not in app.call("get_state", {}).text

        # the first frame writes it; the log may trail the state by a moment
        app.wait_for_log(r"^Phantom Liberty installed$", timeout=20, level="INFO")
        records = app.log_records()
        assert not any(r["message"].startswith("MCP tool get_state") for r in records), \
            "get_state lines without debug logging"
        assert app.token not in app.log_text(), "the token is in the log"
        assert app.stop() == 0, f"exit status {app.exit_status} after SIGTERM"
    print("corvane on the sample game: ok")


if __name__ == "__main__":
    main()
