#!/usr/bin/env python3
"""Control characters in the texts the program writes as TOML, end to end: corvane on the
sample game with the WolvenKit stand-in.

- the sample slider set renamed with an ESC in its name: save_project writes a project that
  tomllib reads with that name, and open_project brings the set and the slider value back;
- a body imported from a mod whose info.json names it with CR, LF and ESC: its record is saved
  in the settings file, which tomllib reads; after a restart the settings are kept (no damaged
  copy, the agent server on again with the same token) and the body loads by its label."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

ESC_SET_NAME = "Sample\x1b[31m set"
MY_BODY = "MyBody"  # testkit/lib/sample_import_sources.h: a loose female V body below this folder
MY_BODY_MESH = "base/characters/common/player_base_bodies/player_female_average/t0_000_pwa_base__full.mesh"
BODY_LABEL = "Line\r\nBreak\x1b[31m body"


def text_of(app, tool, args=None):
    result = app.call(tool, args)
    assert not result.is_error, f"{tool} {args}: {result.content}"
    return result.text


def read_toml(path):
    with open(path, "rb") as f:
        return tomllib.load(f)


def hips_of(state):
    return next(row["value"] for row in state["sliders"] if row["id"] == "hips")


def wait_for(app, predicate, what, timeout=300.0):
    deadline = time.monotonic() + timeout
    while True:
        state = app.get_state()
        if state["busy"] is None and predicate(state):
            return state
        assert time.monotonic() < deadline, f"no {what}: busy {state['busy']!r}, status {state['status']!r}"
        # each get_state is answered by one of the program's frames: the poll paces itself


def main():
    game = e2e.sample_game()
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-control-characters-")
    try:
        sources = os.path.join(scratch, "sources")
        subprocess.run([e2e.built("testkit/samplegame/corvane-sample-game"), "--import-sources", sources],
                       check=True, capture_output=True)
        # the body mod with a name that holds line breaks and an escape sequence
        mod = os.path.join(scratch, "EvilMod")
        shutil.copytree(os.path.join(sources, MY_BODY), mod)
        with open(os.path.join(mod, "info.json"), "w", encoding="utf-8") as f:
            json.dump({"name": BODY_LABEL}, f)
        app = e2e.Corvane(game=game, wolvenkit=True)
        user_sets = os.path.join(app.config_home, "tavrel", "configs")
        os.makedirs(user_sets)
        with open(os.path.join(e2e.sample_slider_sets(), e2e.SAMPLE_SLIDER_SET), encoding="utf-8") as f:
            text = f.read()
        old_name = f'name = "{e2e.SAMPLE_SLIDER_SET_NAME}"'
        assert old_name in text
        with open(os.path.join(user_sets, e2e.SAMPLE_SLIDER_SET), "w", encoding="utf-8") as f:
            f.write(text.replace(old_name, 'name = "Sample\\u001b[31m set"', 1))
        with app:
            run(app, scratch, os.path.join(mod, *MY_BODY_MESH.split("/")))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run(app, scratch, mesh):
    state = app.wait_idle(300.0)
    assert state["slider_set"]["name"] == ESC_SET_NAME, state["slider_set"]

    # the project: saved with the set's name escaped, opened again with the set and the value
    text_of(app, "set_sliders", {"values": {"hips": 0.5}})
    project = os.path.join(scratch, "esc.corv")
    assert text_of(app, "save_project", {"path": project}) == f"Saved {project}"
    assert read_toml(project)["config"]["name"] == ESC_SET_NAME
    assert not [n for n in os.listdir(scratch) if ".tmp" in n], os.listdir(scratch)
    text_of(app, "reset_sliders", {})
    assert hips_of(app.get_state()) == 0.0
    text_of(app, "open_project", {"path": project, "discard": True})
    state = wait_for(app, lambda s: s["status"]["message"].startswith("Opened "), "Opened status")
    assert state["status"] == {"kind": "info", "message": f"Opened {project}"}, state["status"]
    assert state["slider_set"]["name"] == ESC_SET_NAME, state["slider_set"]
    assert hips_of(state) == 0.5, state["sliders"]

    # the settings: a body label with CR, LF and ESC is saved readable and kept over a restart
    result = app.call("import_body", {"path": mesh, "import": True})
    assert not result.is_error, result.text
    assert result.json()["found"][0]["name"] == BODY_LABEL, result.json()
    wait_for(app, lambda s: s["status"]["message"].startswith("Imported") or s["status"]["kind"] == "error",
             "import outcome")
    settings = read_toml(app.settings_path)
    assert [b["label"] for b in settings["imported_bodies"]] == [BODY_LABEL], settings["imported_bodies"]
    token = settings["mcp_token"]
    assert app.stop() == 0
    app.start()
    state = app.wait_idle(300.0)
    assert "damaged" not in state["status"]["message"], state["status"]
    assert not [n for n in os.listdir(os.path.dirname(app.settings_path)) if n.endswith(".bad")]
    settings = read_toml(app.settings_path)
    assert settings["mcp_token"] == token and settings["mcp_on_start"] is True
    assert [b["label"] for b in settings["imported_bodies"]] == [BODY_LABEL], settings["imported_bodies"]
    text_of(app, "select_body", {"body": BODY_LABEL})
    state = wait_for(app, lambda s: (s["body"] or {}).get("label") == BODY_LABEL, "the imported body loaded")
    assert state["body"]["imported"] is True, state["body"]


if __name__ == "__main__":
    main()
