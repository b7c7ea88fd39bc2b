#!/usr/bin/env python3
"""What a deploy leaves in the game folder and hands to the WolvenKit CLI, end to end: the real
corvane on a private copy of the sample game with the WolvenKit stand-in, driven over MCP, with
male V loaded (the last body in the settings): his build converts no morphtarget, so a deploy
reaches its pack sooner than female V's.

- Temporaries a killed deploy left in the game's mod folders (archive/pc/mod and a REDmod's
  folders), named as ours with the id of a process that has ended, are gone after the start,
  each with its log line; another tool's temporaries, a running process's and files outside
  the mod folders stay.
- While a deploy's pack runs (held by the stand-in), /proc/<pid>/fd of the CLI holds only its
  standard descriptors: neither the agent server's socket nor the log file. After it, no
  temporary of ours is left in the mod folder.
- Killed with SIGKILL while its pack runs, and started again: the CLI ended with it, and no
  temporary of ours is in the mod folders.
- A 300-character mod name is refused at once with its text, before any WolvenKit run.
- set_options with one bad value changes nothing that get_state shows.
- export_body over an existing file is refused without overwrite, and replaces it with it."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

BUILD_TIMEOUT = 600.0
TAG = ".tavrel.tmp-"


def ended_pid():
    """The id of a process that has ended (and been reaped)."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def ours_in(game):
    """Our deploy temporaries below the game's mod folders, but the one planted as a running
    process's (this script's own id), which stays."""
    found = []
    for top in (os.path.join(game, "archive", "pc", "mod"), os.path.join(game, "mods")):
        for folder, _, files in os.walk(top):
            found += [os.path.join(folder, name) for name in files
                      if TAG in name and f"{TAG}{os.getpid()}-" not in name]
    return found


def plant_leftovers(game):
    """A killed deploy's temporaries, and files that are not ours; returns (ours, others)."""
    dead = ended_pid()
    mods = os.path.join(game, "archive", "pc", "mod")
    redmod = os.path.join(game, "mods", "Killed_Mod")
    ours = [os.path.join(mods, f"corvane-mod.archive{TAG}{dead}-3"),
            os.path.join(mods, f"corvane-mod.archive.tavrel.json{TAG}{dead}-1"),
            os.path.join(redmod, "archives", f"Killed_Mod.archive{TAG}{dead}-0"),
            os.path.join(redmod, f"info.json{TAG}{dead}-2")]
    others = [os.path.join(mods, f"their.archive.tmp-{dead}-3"),
              os.path.join(mods, f"running.archive{TAG}{os.getpid()}-1"),
              os.path.join(game, "archive", "pc", "content", f"x.archive{TAG}{dead}-4")]
    for path in ours + others:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"half a file")
    return ours, others


def text_of(result, tool):
    assert not result.is_error, f"{tool} failed: {result.content}"
    return result.text


def move_one_slider(app):
    state = app.get_state()
    slider = next(s for s in state["sliders"] if s["max"] > s["min"] and not s["hidden"])
    value = slider["max"] if slider["default"] != slider["max"] else slider["min"]
    text_of(app.call("set_sliders", {"values": {slider["id"]: value}}), "set_sliders")


def standin_pids(app):
    """The running WolvenKit stand-in processes of this instance."""
    return e2e.programs_in(app.wolvenkit_dir)


def held_pack(app):
    """Holds the stand-in's pack; returns its process id once it runs."""
    app.hold_wolvenkit(command="pack")
    text_of(app.call("deploy", {"overwrite": True}), "deploy")
    deadline = time.monotonic() + BUILD_TIMEOUT
    while True:
        calls = [c for c in app.wolvenkit_calls() if c["args"][:1] == ["pack"]]
        pids = standin_pids(app)
        if calls and pids:
            return pids[0]
        app.check_running("the pack run")
        assert time.monotonic() < deadline, "no pack run"
        time.sleep(0.2)


def check_start_swept(app, ours, others):
    for path in ours:
        assert not os.path.exists(path), f"{path} is still there"
    for path in others:
        assert os.path.exists(path), f"{path} was removed"
    lines = [r["message"] for r in app.log_records() if "of a deploy that did not finish" in r["message"]]
    assert len(lines) == len(ours), lines
    print(f"start: {len(ours)} temporaries of a killed deploy removed, {len(others)} other files kept")


def check_cli_descriptors(app, game):
    pid = held_pack(app)
    try:
        held = sorted(os.listdir(f"/proc/{pid}/fd"), key=int)
        targets = {fd: os.readlink(f"/proc/{pid}/fd/{fd}") for fd in held}
        assert held == ["0", "1", "2"], targets
        assert not any(t.startswith("socket:") for t in targets.values()), targets
        assert app.log_path() not in targets.values(), targets
    finally:
        app.release_wolvenkit()
    state = app.wait_idle(BUILD_TIMEOUT)
    assert state["status"]["message"].startswith("Deployed "), state["status"]
    assert ours_in(game) == [], ours_in(game)
    print(f"CLI {pid} held only {targets}; no temporary after the deploy")


def check_killed_deploy(app, game):
    pid = held_pack(app)
    app.process.send_signal(signal.SIGKILL)
    app.process.wait(timeout=60)
    app.release_wolvenkit()
    deadline = time.monotonic() + 60
    while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not os.path.exists(f"/proc/{pid}"), f"the CLI {pid} outlived the program"
    app.start()
    state = e2e.wait_loaded(app, timeout=BUILD_TIMEOUT)
    assert state["body"]["label"] == e2e.MALE_V_LABEL, state["body"]
    assert ours_in(game) == [], ours_in(game)
    print("killed during the pack and started again: the CLI ended, no temporary in the mod folders")


def check_long_mod_name(app):
    runs = len(app.wolvenkit_calls())
    result = app.call("deploy", {"mod_name": "a" * 300, "overwrite": True})
    assert result.is_error and result.text == "the mod name is too long: 300 characters after cleaning, at most 180", \
        result.text
    assert len(app.wolvenkit_calls()) == runs, "a WolvenKit run started"
    text_of(app.call("set_output", {"mod_name": "corvane-mod"}), "set_output")
    print(f"long mod name: {result.text}")


def check_set_options_refusal(app):
    before = app.get_state()["settings"]
    result = app.call("set_options", {"ui_scale": 1.5, "high_contrast": True, "garment_color": "bad"})
    assert result.is_error and result.text == "garment_color `bad` is not #rrggbb", result.text
    assert app.get_state()["settings"] == before, "a refused set_options changed the settings"
    print("set_options: refused, nothing changed")


def check_export_body_overwrite(app, folder):
    path = os.path.join(folder, "body.glb")
    text_of(app.call("export_body", {"path": path}), "export_body")
    app.wait_idle(BUILD_TIMEOUT)
    first = os.path.getmtime(path)
    result = app.call("export_body", {"path": path})
    assert result.is_error and result.text == f"{path} already exists; pass overwrite: true to replace it", result.text
    text_of(app.call("export_body", {"path": path, "overwrite": True}), "export_body")
    app.wait_idle(BUILD_TIMEOUT)
    assert os.path.getmtime(path) >= first
    print(f"export_body: refused over {path} without overwrite, replaced with it")


def main():
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-game-folder-")
    try:
        game = e2e.private_game(os.path.join(scratch, "game"), ep1=True)
        exports = os.path.join(scratch, "exports")
        os.makedirs(exports)
        ours, others = plant_leftovers(game)
        # the private copy's archives are the shared game's: its warm cache serves the loads and builds
        with e2e.Corvane(game=game, wolvenkit=True, configs=e2e.sample_slider_sets(), warm=True,
                         settings={"last_body": e2e.MALE_V}) as app:
            e2e.wait_loaded(app, e2e.MALE_V_LABEL, timeout=BUILD_TIMEOUT)
            check_start_swept(app, ours, others)
            move_one_slider(app)
            check_long_mod_name(app)
            check_set_options_refusal(app)
            check_export_body_overwrite(app, exports)
            check_cli_descriptors(app, game)
            check_killed_deploy(app, game)
            assert app.stop() == 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("game folder safety e2e: ok")


if __name__ == "__main__":
    main()
