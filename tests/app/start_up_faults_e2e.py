#!/usr/bin/env python3
"""corvane starting into trouble: with its agent server's port taken it keeps running, logs
"MCP server failed to start on port {}: {}" and still ends with 0 on SIGTERM; with a damaged
settings file it runs on the defaults (no agent server), shows the notice as its first status
at error level and keeps the damaged bytes beside the file; with `last_project` naming a folder
(named like a project file) it opens no project and loads the last body instead."""
import os
import re
import sys
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."))
from testkit import e2e  # noqa: E402
from testkit.e2e.instance import port_accepts  # noqa: E402

MALE = "Player body (masculine)"
MALE_PATH = "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh"


def check_taken_port():
    with e2e.Corvane("taken-port", hold_port=True) as app:
        failure = app.wait_for_log(rf"^MCP server failed to start on port {app.port}: \S", level="ERROR")
        print(f"logged: {failure['message']}")
        time.sleep(0.5)
        assert app.running(), "the program ended after the failed start"
        assert not any(r["message"].startswith("MCP server listening") for r in app.log_records())
        assert app.stop() == 0, f"exit status {app.exit_status} after SIGTERM"


def check_damaged_settings():
    app = e2e.Corvane("damaged-settings", mcp=False, ready=r"^Settings were damaged and have been reset")
    # the server would start on this port, were the file read: ui_scale is not a number
    damaged = e2e.settings_toml({"mcp_on_start": True, "mcp_port": app.port, "mcp_token": "secret-token",
                                 "check_updates_on_start": False, "ui_scale": "big"})
    app.write_settings(damaged)
    with app:
        copy = os.path.splitext(app.settings_path)[0] + ".toml.bad"
        with open(copy, encoding="utf-8") as f:
            assert f.read() == damaged, "the damaged copy differs from the damaged file"
        notice = f"Settings were damaged and have been reset; the old file is {copy}"
        records = app.log_records()
        statuses = [r for r in records if r["target"] == "tavrel::app" and r["message"] in (notice, "Ready")]
        assert statuses and statuses[0]["message"] == notice and statuses[0]["level"] == "ERROR", statuses
        assert not any(r["message"] == "Ready" for r in records), "Ready replaced the notice"
        # the defaults hold: no agent server
        assert not any(re.match(r"MCP server (listening|failed)", r["message"]) for r in records)
        assert not port_accepts(app.port)
        assert app.stop() == 0, f"exit status {app.exit_status} after SIGTERM"


def check_last_project_folder():
    app = e2e.Corvane("last-project-folder", game=e2e.sample_game(), wolvenkit=True, configs=e2e.sample_slider_sets())
    folder = os.path.join(app.root, "looks-like-a-project.corv")
    os.makedirs(folder)
    app.write_settings(e2e.settings_toml({"mcp_on_start": True, "mcp_port": app.port, "mcp_token": app.token,
                                          "check_updates_on_start": False, "on_start": "project",
                                          "last_project": folder, "last_body": MALE_PATH}))
    with app:
        state = e2e.wait_loaded(app, MALE, 300.0)
        assert state["project"] is None, state["project"]
        assert not any(r["message"].startswith(("Opened ", "Could not open")) for r in app.log_records()), \
            [r["message"] for r in app.log_records() if r["target"] == "tavrel::app"]
        print(f"last_project names a folder: {state['body']['label']} loaded, no project")
        assert app.stop() == 0, f"exit status {app.exit_status} after SIGTERM"


def main():
    check_taken_port()
    print("taken port: ok")
    check_damaged_settings()
    print("damaged settings: ok")
    check_last_project_folder()
    print("last_project folder: ok")


if __name__ == "__main__":
    main()
