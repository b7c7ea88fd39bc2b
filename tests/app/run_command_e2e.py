#!/usr/bin/env python3
"""The run command as a new user meets it: `corvane-dev game-dir` finds the game folder the way
corvane does, and scripts/run.sh starts corvane plainly when a game is found, else on the
sample game it generates once (again after an interrupted generation), with the WolvenKit
stand-in, saying so on the terminal.

run.sh runs in a copy of its folder layout whose setup script, cmake and corvane are stand-ins
(corvane records its environment and arguments), with the real corvane-dev and sample-game
generator, so no display, installation or build is needed."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."))
from testkit import e2e  # noqa: E402

RECORDER = """#!{python}
import json, os, sys
with open(os.environ["RUN_TEST_RECORD"], "a") as f:
    f.write(json.dumps({{"args": sys.argv[1:], "CP2077_GAME_DIR": os.environ.get("CP2077_GAME_DIR"),
                        "WOLVENKIT_CLI": os.environ.get("WOLVENKIT_CLI"), "cwd": os.getcwd()}}) + "\\n")
"""


def write_program(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def user_env(root, **extra):
    """A new user's environment: a fresh HOME, no settings, no game variables."""
    home = os.path.join(root, "home")
    os.makedirs(home, exist_ok=True)
    env = e2e.instance.clean_environment()
    env.pop("XDG_DATA_HOME", None)
    env.pop("XDG_CONFIG_HOME", None)
    env.update(HOME=home, TVL_SETTINGS=os.path.join(root, "settings", "settings.toml"))
    env.update(extra)
    return env


def game_dir(env, *args):
    dev = e2e.built("testkit/dev/corvane-dev")
    return subprocess.run([dev, "game-dir", *args], env=env, capture_output=True, text=True)


def check_game_dir_command(root, game):
    env = user_env(root)
    settings = env["TVL_SETTINGS"]
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    cases = [
        # (settings game_dir, CP2077_GAME_DIR, expected status, expected output)
        (None, None, 1, "no game folder found"),
        (None, game, 0, game),
        (game, None, 0, game),
        (game, os.path.join(root, "elsewhere"), 0, game),                  # the setting comes first
        (os.path.join(root, "not-a-game"), game, 0, game),                 # a refused setting: detection
        (os.path.join(root, "not-a-game"), None, 1, "no game folder found"),
    ]
    for stored, variable, status, output in cases:
        if stored is None:
            if os.path.exists(settings):
                os.remove(settings)
        else:
            with open(settings, "w") as f:
                f.write(e2e.settings_toml({"game_dir": stored}))
        case_env = dict(env, **({"CP2077_GAME_DIR": variable} if variable else {}))
        done = game_dir(case_env)
        assert (done.returncode, done.stdout) == (status, output + "\n"), (stored, variable, done)
    done = game_dir(env, "extra")
    assert done.returncode == 2 and "unexpected argument `extra`" in done.stderr, done


def make_layout(root):
    """scripts/run.sh in a copy of the tree's layout; returns (run.sh, PATH, record file)."""
    tree = os.path.join(root, "tree")
    os.makedirs(os.path.join(tree, "scripts"))
    shutil.copy(os.path.join(e2e.source_dir(), "scripts", "run.sh"), os.path.join(tree, "scripts", "run.sh"))
    write_program(os.path.join(tree, "scripts", "setup.sh"), "#!/bin/sh\nexit 0\n")
    tools = os.path.join(root, "bin")
    write_program(os.path.join(tools, "cmake"), "#!/bin/sh\nexit 0\n")
    for relative in ("testkit/dev/corvane-dev", "testkit/samplegame/corvane-sample-game",
                     "testkit/wolvenkit/WolvenKit.CLI"):
        target = os.path.join(tree, "build", relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.symlink(e2e.built(relative), target)
    write_program(os.path.join(tree, "build", "corvane"), RECORDER.format(python=sys.executable))
    return os.path.join(tree, "scripts", "run.sh"), tools + os.pathsep + os.environ["PATH"], os.path.join(root, "record")


def run(script, path, record, env, *args):
    """Runs run.sh; returns its output and what the corvane stand-in recorded."""
    if os.path.exists(record):
        os.remove(record)
    env = dict(env, PATH=path, RUN_TEST_RECORD=record)
    done = subprocess.run(["bash", script, *args], env=env, capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done
    with open(record) as f:
        runs = [json.loads(line) for line in f]
    assert len(runs) == 1, runs
    return done.stdout, runs[0]


def check_run_script(root, game):
    script, path, record = make_layout(root)
    tree = os.path.dirname(os.path.dirname(script))
    env = user_env(root)
    sample = os.path.join(env["HOME"], ".local", "share", "tavrel", "data", "sample-game")
    standin = os.path.join(tree, "build", "testkit", "wolvenkit", "WolvenKit.CLI")
    marker = os.path.join(sample, ".corvane-sample-game-complete")

    # No game: the sample game is generated and corvane starts on it with the stand-in.
    out, started = run(script, path, record, env, "--flag", "value")
    assert f"generating the sample game in {sample}" in out, out
    assert f"Corvane starts on the sample game in {sample}" in out, out
    assert f"The WolvenKit stand-in {standin} plays the WolvenKit CLI." in out, out
    assert "File > Settings" in out, out
    assert started == {"args": ["--flag", "value"], "CP2077_GAME_DIR": sample, "WOLVENKIT_CLI": standin,
                       "cwd": tree}, started
    assert os.path.isfile(os.path.join(sample, "bin", "x64", "Cyberpunk2077.exe"))
    assert os.path.isdir(os.path.join(sample, "archive", "pc", "ep1"))
    assert not os.path.exists(os.path.join(sample, "mods")), "generated with --mods"
    first = os.stat(marker).st_mtime_ns

    # A second run generates nothing.
    out, started = run(script, path, record, env)
    assert "generating" not in out and f"Corvane starts on the sample game in {sample}" in out, out
    assert os.stat(marker).st_mtime_ns == first
    assert started["CP2077_GAME_DIR"] == sample and started["args"] == []

    # An interrupted generation (no marker) runs again from an empty folder.
    os.remove(marker)
    leftover = os.path.join(sample, "half-written")
    open(leftover, "w").close()
    out, started = run(script, path, record, env)
    assert "generating the sample game" in out and os.path.exists(marker) and not os.path.exists(leftover), out

    # With a game in CP2077_GAME_DIR corvane starts plainly.
    out, started = run(script, path, record, dict(env, CP2077_GAME_DIR=game), "a.corv")
    assert out == "", out
    assert started == {"args": ["a.corv"], "CP2077_GAME_DIR": game, "WOLVENKIT_CLI": None, "cwd": tree}, started


def main():
    root = tempfile.mkdtemp(prefix="corvane-e2e-run-")
    try:
        game = e2e.sample_game()
        check_game_dir_command(root, game)
        print("corvane-dev game-dir: ok")
        check_run_script(root, game)
        print("scripts/run.sh: ok")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
