#!/usr/bin/env python3
"""The run command as a new user meets it: `corvane-dev game-dir` finds the game folder the way
corvane does, and scripts/run.sh says what it does at each stage, builds only the programs it
runs, starts corvane plainly when a game is found, else on the sample game it generates once
(again after an interrupted generation) with its slider sets, with the WolvenKit stand-in, saying
so on the terminal.

run.sh runs in a copy of its folder layout whose setup script and cmake are stand-ins (cmake
records its arguments), with the real corvane-dev and sample-game generator. First corvane is a
stand-in too (it records its environment, arguments and working folder); then the real corvane
runs in a clean HOME under its own X server with the agent server on through a settings file:
its data folder starts with the harness's warm cache of the shared sample game (the generator
gives the same bytes for the same seed, and no check here is about the first extraction), so
female V loads with "Sample V bodies" and its sliders move her (screenshots before and after,
and one cropped to the torso per slider at 1), a second run generates nothing and still finds
the sets, a set of the user's own is listed beside them, and with CP2077_GAME_DIR naming a game
the sample sets are not listed."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."))
from testkit import e2e  # noqa: E402
from testkit.e2e.warm_cache import seed_cache  # noqa: E402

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


CMAKE_RECORDER = """#!{python}
import json, os, sys
with open(os.environ["RUN_TEST_CMAKE"], "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
"""

# The programs run.sh builds, as its cmake call names them.
RUN_TARGETS = ["corvane", "corvane-dev", "corvane-sample-game", "wolvenkit-standin"]
# What the first lines of run.sh's output say, stage by stage.
STAGES = ("run.sh: installing the packages Corvane needs", "run.sh: building corvane, corvane-dev, "
          "the sample-game generator and the WolvenKit stand-in")


def make_layout(root, corvane=None):
    """scripts/run.sh in a copy of the tree's layout, its build/corvane the recording stand-in or
    a link to `corvane`; returns (run.sh, PATH, record file)."""
    tree = os.path.join(root, "tree")
    os.makedirs(os.path.join(tree, "scripts"))
    shutil.copy(os.path.join(e2e.source_dir(), "scripts", "run.sh"), os.path.join(tree, "scripts", "run.sh"))
    write_program(os.path.join(tree, "scripts", "setup.sh"), "#!/bin/sh\nexit 0\n")
    tools = os.path.join(root, "bin")
    write_program(os.path.join(tools, "cmake"), CMAKE_RECORDER.format(python=sys.executable))
    for relative in ("testkit/dev/corvane-dev", "testkit/samplegame/corvane-sample-game",
                     "testkit/wolvenkit/WolvenKit.CLI", "testkit/wolvenkit/tavrel-version.txt"):
        target = os.path.join(tree, "build", relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        source = os.path.join(e2e.build_dir(), relative) if relative.endswith(".txt") else e2e.built(relative)
        os.symlink(source, target)
    if corvane is None:
        write_program(os.path.join(tree, "build", "corvane"), RECORDER.format(python=sys.executable))
    else:
        os.symlink(corvane, os.path.join(tree, "build", "corvane"))
    return os.path.join(tree, "scripts", "run.sh"), tools + os.pathsep + os.environ["PATH"], os.path.join(root, "record")


def cmake_calls(env):
    with open(env["RUN_TEST_CMAKE"]) as f:
        return [json.loads(line) for line in f]


def run(script, path, record, env, *args, cwd):
    """Runs run.sh from the folder `cwd`; returns its output and what the corvane stand-in recorded."""
    for stale in (record, env["RUN_TEST_CMAKE"]):
        if os.path.exists(stale):
            os.remove(stale)
    env = dict(env, PATH=path, RUN_TEST_RECORD=record)
    done = subprocess.run(["bash", script, *args], env=env, cwd=cwd, capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done
    with open(record) as f:
        runs = [json.loads(line) for line in f]
    assert len(runs) == 1, runs
    # a line for each stage before its work, and the build names only the programs run.sh runs
    lines = done.stdout.splitlines()
    assert len(lines) >= 2 and lines[0].startswith(STAGES[0]) and lines[1].startswith(STAGES[1]), done.stdout
    builds = [call for call in cmake_calls(env) if "--build" in call]
    assert len(builds) == 1 and builds[0][builds[0].index("--target") + 1:] == RUN_TARGETS, builds
    return "\n".join(lines[2:]), runs[0]


def check_run_script(root, game):
    script, path, record = make_layout(root)
    tree = os.path.dirname(os.path.dirname(script))
    env = dict(user_env(root), RUN_TEST_CMAKE=os.path.join(root, "cmake-calls"))
    sample = os.path.join(env["HOME"], ".local", "share", "tavrel", "data", "sample-game")
    configs = os.path.join(sample, "configs")
    standin = os.path.join(tree, "build", "testkit", "wolvenkit", "WolvenKit.CLI")
    marker = os.path.join(sample, ".corvane-sample-game-complete")
    user_folder = os.path.join(root, "user folder")
    os.makedirs(user_folder)
    sets = [os.path.join(configs, name) for name in (e2e.SAMPLE_SLIDER_SET, e2e.UNFITTING_SLIDER_SET)]

    # No game: the sample game is generated with its slider sets and corvane starts in its folder
    # with the stand-in; a relative argument names a file of the folder run.sh was started in.
    out, started = run(script, path, record, env, "--flag", "value", "/abs.corv", cwd=user_folder)
    assert f"generating the sample game in {sample}" in out, out
    assert f"Corvane starts on the sample game in {sample}" in out, out
    assert f"slider sets \"Sample V bodies\" and \"Sample V (unfitting)\" lie in {configs}" in out, out
    assert f"The WolvenKit stand-in {standin} plays the WolvenKit CLI." in out, out
    assert "File > Settings" in out, out
    assert started == {"args": ["--flag", os.path.join(user_folder, "value"), "/abs.corv"], "CP2077_GAME_DIR": sample,
                       "WOLVENKIT_CLI": standin, "cwd": sample}, started
    assert os.path.isfile(os.path.join(sample, "bin", "x64", "Cyberpunk2077.exe"))
    assert os.path.isdir(os.path.join(sample, "archive", "pc", "ep1"))
    assert not os.path.exists(os.path.join(sample, "mods")), "generated with --mods"
    assert all(os.path.isfile(path) for path in sets), os.listdir(configs)
    assert not os.path.exists(os.path.join(env["HOME"], ".config")), "the sample sets went into the user's folder"
    first = os.stat(marker).st_mtime_ns
    set_bytes = [open(path, "rb").read() for path in sets]

    # A second run generates nothing.
    out, started = run(script, path, record, env, cwd=user_folder)
    assert "generating" not in out and "adding" not in out, out
    assert f"Corvane starts on the sample game in {sample}" in out, out
    assert os.stat(marker).st_mtime_ns == first
    assert started["CP2077_GAME_DIR"] == sample and started["args"] == [] and started["cwd"] == sample

    # A sample game from a run.sh that wrote no slider sets gets them, and only them.
    shutil.rmtree(configs)
    out, started = run(script, path, record, env, cwd=user_folder)
    assert f"adding the sample slider sets to the sample game in {sample}" in out and "generating" not in out, out
    assert os.stat(marker).st_mtime_ns == first
    assert [open(path, "rb").read() for path in sets] == set_bytes

    # An interrupted generation (no marker) runs again from an empty folder.
    os.remove(marker)
    leftover = os.path.join(sample, "half-written")
    open(leftover, "w").close()
    out, started = run(script, path, record, env, cwd=user_folder)
    assert "generating the sample game" in out and os.path.exists(marker) and not os.path.exists(leftover), out
    assert all(os.path.isfile(path) for path in sets)

    # With a game in CP2077_GAME_DIR corvane starts plainly, in the folder run.sh was started in.
    out, started = run(script, path, record, dict(env, CP2077_GAME_DIR=game), "a.corv", cwd=user_folder)
    assert out == "", out
    assert started == {"args": ["a.corv"], "CP2077_GAME_DIR": game, "WOLVENKIT_CLI": None, "cwd": user_folder}, started


# [SECTION] the real program

SLIDER_SHOTS = ("breasts", "waist", "hips", "lower_legs", "arms")


class RealRun:
    """run.sh starting the real corvane (through build/corvane, a link to it) in a clean HOME
    on the X server of `display`, with the agent server on through the settings file."""

    def __init__(self, root, display):
        self.root = root
        self.script, self.path, _ = make_layout(root, corvane=e2e.built("corvane"))
        self.env = dict(user_env(root), DISPLAY=display, RUN_TEST_CMAKE=os.path.join(root, "cmake-calls"),
                        GALLIUM_DRIVER="llvmpipe", SDL_VIDEODRIVER="x11", PATH=self.path)
        self.home = self.env["HOME"]
        self.sample = os.path.join(self.home, ".local", "share", "tavrel", "data", "sample-game")
        self.user_configs = os.path.join(self.home, ".config", "tavrel", "configs")
        # the sample game run.sh generates holds the shared sample game's bytes (the generator's
        # default seed is the shared game's): its warm cache spares the first start extracting
        # what every other script's start finds extracted
        seed_cache(os.path.join(self.home, ".local", "share"))
        self.process = None
        self.client = None
        self.output = None

    def log_path(self):
        return os.path.join(self.home, ".local", "share", "tavrel", "data", "logs", "tavrel_rCURRENT.log")

    def start(self, name, **extra):
        """Starts run.sh (which becomes corvane) and connects once the agent server listens."""
        port, lock = e2e.instance.reserve_port()
        token = f"e2e-run-{name}-" + "0" * 32  # at least the 32 characters a token needs
        settings = self.env["TVL_SETTINGS"]
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w") as f:
            f.write(e2e.settings_toml({"mcp_on_start": True, "mcp_port": port, "mcp_token": token,
                                       "check_updates_on_start": False}))
        os.chmod(settings, 0o600)
        if os.path.exists(self.log_path()):
            os.remove(self.log_path())
        self.output = open(os.path.join(self.root, f"{name}.out"), "w+")
        os.close(lock)
        self.process = subprocess.Popen(["bash", self.script], env=dict(self.env, **extra), cwd=self.root,
                                        stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        listening = re.compile(rf"MCP server listening on http://127\.0\.0\.1:{port}/mcp")
        deadline = time.monotonic() + 240
        while True:
            if self.process.poll() is not None:
                raise AssertionError(f"run.sh ended with {self.process.returncode}: {self.out()}")
            if os.path.exists(self.log_path()) and listening.search(open(self.log_path(), errors="replace").read()) \
                    and e2e.instance.port_accepts(port):
                break
            assert time.monotonic() < deadline, f"no agent server: {self.out()}"
            time.sleep(0.2)
        self.client = e2e.McpClient(port, token)
        self.client.initialize()

    def out(self):
        self.output.flush()
        self.output.seek(0)
        return self.output.read()

    def call(self, tool, args=None):
        result = self.client.call(tool, args if args is not None else {})
        assert not result.is_error, f"{tool} failed: {result.content}"
        return result

    def state(self):
        return self.call("get_state").json()

    def wait_loaded(self):
        """The start body loaded and nothing busy, in two snapshots of different frames."""
        deadline = time.monotonic() + 180
        frame = None
        while True:
            state = self.state()
            if state["busy"] is None and state["body"] is not None:
                if frame is not None and state["frame"] != frame:
                    return state
                frame = state["frame"]
            assert time.monotonic() < deadline, f"no body loaded: {state['busy']!r} {state['status']}"
            time.sleep(0.2)

    def screenshot(self, name):
        png = self.call("screenshot").image()
        path = os.path.join(e2e.screens_dir(), f"{name}.png")
        with open(path, "wb") as f:
            f.write(png)
        print(f"{name} screenshot: {path}")
        return e2e.decode_png(png)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("corvane did not end on SIGTERM")
        self.output.close()
        return status


def preview_difference(a, b):
    """How many sampled pixels of the middle of the window differ between two screenshots."""
    assert a.size == b.size
    x0, x1, y0, y1 = a.width // 4, a.width * 3 // 4, a.height // 8, a.height * 7 // 8
    return sum(1 for y in range(y0, y1, 3) for x in range(x0, x1, 3) if a.pixel(x, y) != b.pixel(x, y))


def body_box(image):
    """The bounding box (x0, y0, x1, y1) of the body in the preview: the light grey pixels of the
    window's middle (the floor grid is cyan, the overlay texts yellow, the background dark)."""
    xs, ys = [], []
    for y in range(image.height // 10, image.height * 9 // 10, 2):
        for x in range(image.width // 10, image.width * 3 // 4, 2):
            r, g, b, _ = image.pixel(x, y)
            if min(r, g, b) > 60 and max(r, g, b) - min(r, g, b) < 50:
                xs.append(x)
                ys.append(y)
    assert xs, "no body in the preview"
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def crop(image, box, name):
    """Writes the part `box` of `image` as <screens>/<name>.png; returns its path."""
    x0, y0, x1, y1 = box
    rows = [row[x0 * 4:x1 * 4] for row in image.rows[y0:y1]]
    path = os.path.join(e2e.screens_dir(), f"{name}.png")
    with open(path, "wb") as f:
        f.write(e2e.encode_png(x1 - x0, y1 - y0, rows))
    print(f"{name}: {path}")
    return path


def slider_shots(run, before, body):
    """Female V with each shaping slider at 1 alone, cropped to the part it moves; every one
    differs from the unshaped body there."""
    x0, y0, x1, y1 = body
    height, middle = y1 - y0, (x0 + x1) // 2
    # from the top of the head down: the torso from the neck to below the seat, the lower legs
    # with the feet, and for the arms the torso's height across both hands
    torso = (middle - height * 3 // 20, y0 + height // 8, middle + height * 3 // 20, y0 + height * 12 // 20)
    legs = (middle - height * 3 // 20, y0 + height * 12 // 20, middle + height * 3 // 20, y1)
    arms = (x0, y0 + height // 8, x1, y0 + height * 12 // 20)
    for slider in SLIDER_SHOTS:
        run.call("reset_sliders")
        assert run.call("set_sliders", {"values": {slider: 1}}).text == "set 1 sliders"
        shot = run.screenshot(f"slider_{slider}")
        box = {"lower_legs": legs, "arms": arms}.get(slider, torso)
        crop(shot, box, f"slider_{slider}_cropped")
        bx0, by0, bx1, by1 = box
        changed = sum(1 for y in range(by0, by1, 2) for x in range(bx0, bx1, 2) if shot.pixel(x, y) != before.pixel(x, y))
        assert changed > 50, f"{slider} at 1 changed only {changed} sampled pixels of its part"
    crop(before, torso, "slider_none_cropped")
    run.call("reset_sliders")


def check_real_program(root, game):
    instance = e2e.Instance("run")
    try:
        display = instance.start_display()
        run = RealRun(root, display)

        # The first start generates the sample game: female V with the sample sets.
        run.start("first")
        state = run.wait_loaded()
        out = run.out()
        assert f"generating the sample game in {run.sample}" in out, out
        assert state["game"] == run.sample, state["game"]
        assert state["body"]["label"] == "Player body (feminine)", state["body"]
        assert state["slider_set"]["name"] == e2e.SAMPLE_SLIDER_SET_NAME, state["slider_set"]
        assert state["sliders"], state["sliders"]
        assert state["modified_bodies"] == [], state["modified_bodies"]
        listed = [row["name"] for row in run.call("list_slider_sets").json()]
        assert listed == [e2e.SAMPLE_SLIDER_SET_NAME, e2e.UNFITTING_SLIDER_SET_NAME], listed
        before = run.screenshot("run_sh_before")
        assert run.call("set_sliders", {"values": {"breasts": 1, "hips": 1, "waist": 1}}).text == "set 3 sliders"
        state = run.state()
        assert state["modified_bodies"] == ["Player body (feminine)"], state["modified_bodies"]
        after = run.screenshot("run_sh_after")
        changed = preview_difference(before, after)
        assert changed > 200, f"only {changed} sampled pixels of the preview changed"
        run.call("reset_sliders")
        slider_shots(run, before, body_box(before))
        assert run.stop() == 0

        # The second start generates nothing and still finds the sets; a set of the user's own
        # (in the per-user slider-set folder) is listed beside them.
        os.makedirs(run.user_configs)
        mine = open(os.path.join(run.sample, "configs", e2e.SAMPLE_SLIDER_SET), encoding="utf-8").read()
        with open(os.path.join(run.user_configs, "mine.corvs"), "w", encoding="utf-8") as f:
            f.write(mine.replace(f'name = "{e2e.SAMPLE_SLIDER_SET_NAME}"', 'name = "My own sliders"', 1))
        run.start("second")
        state = run.wait_loaded()
        out = run.out()
        assert "generating" not in out and "adding" not in out, out
        assert state["slider_set"]["name"] == e2e.SAMPLE_SLIDER_SET_NAME, state["slider_set"]
        listed = [row["name"] for row in run.call("list_slider_sets").json()]
        assert sorted(listed) == sorted([e2e.SAMPLE_SLIDER_SET_NAME, e2e.UNFITTING_SLIDER_SET_NAME, "My own sliders"]), listed
        assert run.stop() == 0

        # A game in CP2077_GAME_DIR: corvane starts plainly, and only the user's set is listed.
        run.start("game", CP2077_GAME_DIR=game, WOLVENKIT_CLI=e2e.built("testkit/wolvenkit/WolvenKit.CLI"))
        state = run.wait_loaded()
        lines = run.out().splitlines()
        assert len(lines) == 2 and lines[0].startswith(STAGES[0]) and lines[1].startswith(STAGES[1]), lines
        assert state["game"] == game, state["game"]
        listed = [row["name"] for row in run.call("list_slider_sets").json()]
        assert listed == ["My own sliders"], listed
        assert state["slider_set"]["name"] == "My own sliders", state["slider_set"]
        assert run.stop() == 0
    finally:
        instance.close()


def main():
    root = tempfile.mkdtemp(prefix="corvane-e2e-run-")
    try:
        game = e2e.sample_game()
        check_game_dir_command(root, game)
        print("corvane-dev game-dir: ok")
        check_run_script(root, game)
        print("scripts/run.sh: ok")
        check_real_program(os.path.join(root, "real"), game)
        print("scripts/run.sh with corvane: ok")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
