#!/usr/bin/env python3
"""Deploys killed at random moments, and a new agent token while a deploy runs, end to end: the
real corvane on a private copy of the sample game with the WolvenKit stand-in, driven over MCP.
Male V is the body built (the last body in the settings, so every start loads him): his build
converts no morphtarget, so a deploy reaches its pack in about a third of female V's time; the
deploy's steps that write into the game (the pack's end, the archive put in place) are the same.

- A first deploy, not killed, is timed from the call, the pack's start and the pack's end (after
  which the archive is placed in the game) to its "Deployed" line; its archive's bytes are the
  build's (the same body builds the same archive, which the next deploy shows).
- NEW TOKEN pressed in Settings > Advanced (with the X server's pointer) while a deploy's pack
  is held: the agent server listens again on its port (at once, or after saying why and trying
  again), the old token is refused, the new one from the settings file works, the deploy still
  runs and then finishes with the first deploy's bytes.
- Then 10 times a deploy is killed with SIGKILL after a random delay from the call, the pack's
  start or the pack's end in turn, within 1.2 times that span of the timed deploy. The CLI ends
  with the program; started again, no deploy temporary ("<name>.tavrel.tmp-<pid>-<n>") is left
  in the game's mod folders, and the deployed archive is whole: the first deploy's bytes.

The delays come from a seeded random generator: the seed is printed (CORVANE_E2E_SEED sets it)."""
import json
import os
import re
import shutil
import sys
import tempfile
import time
import tomllib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402
from testkit.e2e.kills import KILLS, digest, kill_program, move_one_slider, seeded_random, text_of  # noqa: E402

BUILD_TIMEOUT = 600.0
UI_TIMEOUT = 60.0
# The kills fall within this many times the timed span, so some land after it too.
DELAY_SPAN = 1.2
TAG = ".tavrel.tmp-"
PACK_LINE = re.compile(r"^WolvenKit: pack ")
PACKED_LINE = re.compile(r"^WolvenKit pack finished in ")
DEPLOYED_LINE = re.compile(r"^Deployed ")
SWEPT_LINE = re.compile(r"^deleted the temporary .+ of a deploy that did not finish$")


# [SECTION] the game's mod folders

def temporaries_in(game):
    """Every deploy temporary below the game's mod folders."""
    found = []
    for top in (os.path.join(game, "archive", "pc", "mod"), os.path.join(game, "mods")):
        for folder, _, names in os.walk(top):
            found += [os.path.join(folder, name) for name in names if TAG in name]
    return found


# [SECTION] driving the program

def wait_state(app, predicate, what, timeout=BUILD_TIMEOUT):
    return e2e.poll_state(app.get_state, predicate, what, timeout)


def deployed(app):
    return wait_state(app, lambda s: s["busy"] is None and s["status"]["message"].startswith("Deployed "),
                      "the deploy")


def standin_pids(app):
    """The running WolvenKit stand-in processes of this instance."""
    return e2e.programs_in(app.wolvenkit_dir)


def wait_for_record(app, pattern, start, timeout=BUILD_TIMEOUT):
    """Polls the log closely (a kill is timed from what it returns) until a record from index
    `start` on matches; returns the moment it was seen."""
    deadline = time.monotonic() + timeout
    while not app.records_since(start, pattern):
        app.check_running(f"the log line /{pattern.pattern}/")
        assert time.monotonic() < deadline, f"no log line /{pattern.pattern}/ within {timeout:g} s"
        time.sleep(0.005)
    return time.monotonic()


def settled_window(app, title):
    """Waits until the native window titled `title` (an xdotool --name expression) stands in
    the same place in two looks a moment apart: the window manager has placed it."""
    deadline = time.monotonic() + UI_TIMEOUT
    last = None
    while True:
        box = app.native_window_box(title, title, deadline)
        if box == last:
            return box
        assert time.monotonic() < deadline, f"{title} did not settle: {box}"
        last = box
        time.sleep(0.3)


def settled_widget(app, window, label, role):
    """Waits until `window`'s widget labelled `label` is shown in the same place in two looks
    a few frames apart (a window settles in over its first frames)."""
    deadline = time.monotonic() + UI_TIMEOUT
    last = None
    while True:
        found = json.loads(text_of(app.call("ui_find", {"window": window, "label": label, "role": role,
                                                        "exact": True}), "ui_find"))
        rects = [w["rect"] for w in found["widgets"] if w.get("visible")]
        if rects and rects == last:
            return
        assert time.monotonic() < deadline, f"no {label} settled in {window}: {found}"
        last = rects
        first = app.get_state()["frame"]
        wait_state(app, lambda s: s["frame"] >= first + 3, "three frames", UI_TIMEOUT)


def timed_deploy(app, game):
    """A deploy not killed: its spans (the whole deploy, the pack, from the pack's end to the
    end), the archive's path and SHA-256."""
    move_one_slider(app)
    logged = len(app.log_records())
    began = time.monotonic()
    text_of(app.call("deploy", {"overwrite": True}), "deploy")
    pack = wait_for_record(app, PACK_LINE, logged)
    packed = wait_for_record(app, PACKED_LINE, logged)
    done = wait_for_record(app, DEPLOYED_LINE, logged)
    state = deployed(app)
    archive = os.path.join(game, "archive", "pc", "mod", "corvane-mod.archive")
    assert state["status"]["message"].startswith(f"Deployed {archive} ("), state["status"]
    sha = digest(archive)
    assert temporaries_in(game) == [], temporaries_in(game)
    spans = {"the call": done - began, "the pack's start": packed - pack, "the pack's end": done - packed}
    print("timed deploy: " + ", ".join(f"{span:.3f} s from {start}" for start, span in spans.items()))
    return spans, archive, sha


def new_token_during_deploy(app, game, archive, sha):
    """NEW TOKEN while the pack is held: the server comes back with the new token. The deploy
    builds the timed deploy's body again (the same slider at the same end), so it also shows
    that the same body builds the same archive."""
    move_one_slider(app)
    app.hold_wolvenkit(command="pack")
    try:
        logged = len(app.log_records())
        text_of(app.call("deploy", {"overwrite": True}), "deploy")
        wait_for_record(app, PACK_LINE, logged)
        deadline = time.monotonic() + BUILD_TIMEOUT
        while not standin_pids(app):
            assert time.monotonic() < deadline, "no pack run"
            time.sleep(0.05)
        cli = standin_pids(app)[0]
        text_of(app.call("show_window", {"window": "settings", "tab": "advanced"}), "show_window")
        settled_window(app, app.SECONDARY_TITLES["settings"])
        settled_widget(app, "settings", "NEW TOKEN", "button")
        old = app.token
        clicked = len(app.log_records())
        app.person_click("NEW TOKEN", "button", window="settings")
        listening = re.compile(rf"^MCP server listening on http://127\.0\.0\.1:{app.port}/mcp$")
        try:
            app.wait_for_log(listening, UI_TIMEOUT, start=clicked)
        except e2e.HarnessError:
            app.capture_screen("new_token_not_taken")
            raise
        retries = [r["message"] for r in app.records_since(clicked, r"^MCP server failed to start")]
        assert all(m.endswith("trying again in 1000 ms") for m in retries), retries
        with open(app.settings_path, "rb") as f:
            token = tomllib.load(f)["mcp_token"]
        assert token != old and len(token) >= 32, "no new token in the settings file"
        try:
            e2e.McpClient(app.port, old).initialize()
            raise AssertionError("the old token still works")
        except e2e.HttpRefusal as refusal:
            assert refusal.status == 401, refusal
        app.token = token
        app.client = e2e.McpClient(app.port, token)
        app.client.initialize()
        state = app.get_state()
        assert state["busy"] is not None, "the deploy ended with the server's restart"
        assert cli in standin_pids(app), "the pack run ended with the server's restart"
    finally:
        app.release_wolvenkit()
    state = deployed(app)
    assert state["status"]["message"].startswith(f"Deployed {archive} ("), state["status"]
    assert digest(archive) == sha, "the same body built another archive"
    assert temporaries_in(game) == [], temporaries_in(game)
    said = f"after {len(retries)} attempt(s) that said why" if retries else "at once"
    print(f"new token during a deploy: the server listens again {said}; the old token refused, the deploy finished; "
          "the archive again the same")


def killed_deploys(app, game, spans, archive, sha, rng):
    """Kills in turn after the call, after the pack's start and after its end, each after a
    random delay within that span of the timed deploy."""
    starts = {"the call": None, "the pack's start": PACK_LINE, "the pack's end": PACKED_LINE}
    for kill in range(1, KILLS + 1):
        move_one_slider(app)
        start = list(starts)[(kill - 1) % len(starts)]
        delay = rng.uniform(0.0, DELAY_SPAN * spans[start])
        logged = len(app.log_records())
        began = time.monotonic()
        text_of(app.call("deploy", {"overwrite": True}), "deploy")
        if starts[start] is not None:
            began = wait_for_record(app, starts[start], logged)
        time.sleep(max(0.0, began + delay - time.monotonic()))
        kill_program(app)
        last = [r["message"] for r in app.log_records()[logged:] if r["message"].startswith("WolvenKit")]
        deadline = time.monotonic() + 60
        while standin_pids(app):
            assert time.monotonic() < deadline, f"the CLI {standin_pids(app)} outlived the program"
            time.sleep(0.1)
        started = len(app.log_records())
        app.start()
        state = e2e.wait_loaded(app, timeout=BUILD_TIMEOUT)
        assert state["body"]["label"] == e2e.MALE_V_LABEL, state["body"]
        assert temporaries_in(game) == [], temporaries_in(game)
        assert digest(archive) == sha, "the deployed archive is not whole"
        swept = len(app.records_since(started, SWEPT_LINE))
        print(f"kill {kill} {delay:.3f} s after {start} (last: {last[-1][:60] if last else 'no WolvenKit run'!r}): "
              f"{swept} temporary(ies) removed at the start, none left; the archive whole")


def main():
    rng = seeded_random()
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-deploy-kills-")
    try:
        game = e2e.private_game(os.path.join(scratch, "game"), ep1=True)
        with e2e.Corvane(game=game, wolvenkit=True, configs=e2e.sample_slider_sets(), warm=True,
                         settings={"last_body": e2e.MALE_V}) as app:
            e2e.wait_loaded(app, e2e.MALE_V_LABEL, timeout=BUILD_TIMEOUT)
            spans, archive, sha = timed_deploy(app, game)
            new_token_during_deploy(app, game, archive, sha)
            killed_deploys(app, game, spans, archive, sha, rng)
            assert app.stop() == 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("deploy kills e2e: ok")


if __name__ == "__main__":
    main()
