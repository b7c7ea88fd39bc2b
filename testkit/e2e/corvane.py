"""The corvane program under test: its settings file (TVL_SETTINGS), log filter (TVL_LOG), the
sample game (CP2077_GAME_DIR), a private copy of the WolvenKit stand-in (WOLVENKIT_CLI), and
its agent server driven over MCP."""
import fcntl
import hashlib
import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import time
import tomllib

from .display import HarnessError, require_program
from .instance import POLL_INTERVAL, READY_TIMEOUT, Instance, build_dir, built, port_accepts, reserve_port
from .mcp_client import McpClient
from .warm_cache import seed_cache

STANDIN_FILES = ("WolvenKit.CLI", "tavrel-version.txt")
CONTROL_FILE = "wolvenkit-control.json"
CALL_LOG = "wolvenkit-calls.jsonl"

# The slider sets corvane-sample-game --slider-sets writes (testkit/lib/sample_slider_sets.h).
SAMPLE_SLIDER_SET = "sample_v_bodies.corvs"
SAMPLE_SLIDER_SET_NAME = "Sample V bodies"
UNFITTING_SLIDER_SET = "sample_v_unfitting.corvs"
UNFITTING_SLIDER_SET_NAME = "Sample V (unfitting)"

# Male V's plain body, as a settings file's last_body names it, and its label: his build converts
# no morphtarget (only female V's plain body is drawn through one), so a script whose checks
# hold for any body deploys him and its builds end sooner.
MALE_V = "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh"
MALE_V_LABEL = "Player body (masculine)"


# [SECTION] settings file

def toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value)
    if isinstance(value, str):
        return json.dumps(value)  # JSON's escapes are TOML basic-string escapes
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(toml_value(item) for item in value) + "]"
    raise TypeError(f"no TOML form for {value!r}")


def settings_toml(values):
    """A settings file's text: plain keys first, then one [table] per dict value."""
    lines = [f"{key} = {toml_value(value)}" for key, value in values.items() if not isinstance(value, dict)]
    for key, table in values.items():
        if isinstance(table, dict):
            lines += ["", f"[{key}]"] + [f"{inner} = {toml_value(value)}" for inner, value in table.items()]
    return "\n".join(lines) + "\n"


# [SECTION] sample game

def generate_sample_game(out, ep1=True, mods=False, slider_sets=None):
    """Writes a sample game folder with corvane-sample-game; returns `out`. `slider_sets` names
    a folder that also receives the slider sets for its player bodies (SAMPLE_SLIDER_SET, which
    fits female and male V, and UNFITTING_SLIDER_SET, which fits neither)."""
    argv = [built("testkit/samplegame/corvane-sample-game"), "--out", out]
    if mods:
        argv.append("--mods")
    if not ep1:
        argv.append("--no-ep1")
    if slider_sets is not None:
        argv += ["--slider-sets", slider_sets]
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        raise HarnessError(f"corvane-sample-game failed ({done.returncode}): {done.stderr}")
    return out


# The games corvane-sample-game writes once per build folder, shared by every test that reads
# them (testkit/lib/sample_game_cache.h keeps the same layout for the C++ tests):
# <build>/sample-games/<generator key>/<options>/ holds game/, configs/ (its slider sets) and a
# manifest of every file's size and modification time. The generator key is the start of the
# SHA-256 of the generator program, so a rebuilt generator makes new games.
GAMES_FOLDER = "sample-games"
MANIFEST = "manifest"
KEY_DIGITS = 16

_checked_games = {}


def cached_game_name(seed=1, ep1=True, mods=False, mods_in_the_way=False):
    """The folder name of an option set: "seed1", "seed1-mods", "seed1-no-ep1",
    "seed1-mods-mods-in-the-way"."""
    return (f"seed{seed}" + ("" if ep1 else "-no-ep1") + ("-mods" if mods else "")
            + ("-mods-in-the-way" if mods_in_the_way else ""))


def folder_manifest(folder):
    """One line "<size> <mtime in ns> <relative path>" per file below `folder` (the manifest
    file itself left out), in the order of the paths."""
    lines = []
    for parent, _dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            relative = os.path.relpath(path, folder).replace(os.sep, "/")
            if relative == MANIFEST or not os.path.isfile(path) or os.path.islink(path):
                continue
            info = os.stat(path)
            lines.append((relative, f"{info.st_size} {info.st_mtime_ns} {relative}\n"))
    return "".join(line for _, line in sorted(lines))


def _generator_key(generator):
    digest = hashlib.sha256()
    with open(generator, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()[:KEY_DIGITS]


def cached_game(seed=1, ep1=True, mods=False, mods_in_the_way=False):
    """The folder of a generated option set (game/ and configs/ inside), generated on first use
    under a lock and checked once per process against its manifest; HarnessError when the
    generator fails or a test changed a file of the shared game."""
    name = cached_game_name(seed, ep1, mods, mods_in_the_way)
    if (build_dir(), name) in _checked_games:
        return _checked_games[build_dir(), name]
    generator = built("testkit/samplegame/corvane-sample-game")
    key_dir = os.path.join(build_dir(), GAMES_FOLDER, _generator_key(generator))
    folder = os.path.join(key_dir, name)
    if not os.path.isdir(folder):
        os.makedirs(key_dir, exist_ok=True)
        with open(os.path.join(key_dir, name + ".lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # released when the file closes
            if not os.path.isdir(folder):
                _generate(generator, seed, ep1, mods, mods_in_the_way, folder)
                for other in os.listdir(os.path.dirname(key_dir)):  # older generators' games
                    if other != os.path.basename(key_dir):
                        shutil.rmtree(os.path.join(os.path.dirname(key_dir), other), ignore_errors=True)
    try:
        with open(os.path.join(folder, MANIFEST), encoding="utf-8") as f:
            want = f.read()
    except FileNotFoundError:
        want = ""
    have = folder_manifest(folder)
    if not want or want != have:
        gone, new = set(want.splitlines()) - set(have.splitlines()), set(have.splitlines()) - set(want.splitlines())
        changed = [f"was {line}" for line in sorted(gone)] + [f"now {line}" for line in sorted(new)]
        raise HarnessError(f"the shared sample game {folder} was changed since it was generated (a test wrote "
                           f"into it instead of a private copy); remove the folder to generate it again: "
                           + "; ".join(changed[:6]))
    _checked_games[build_dir(), name] = folder
    return folder


def _generate(generator, seed, ep1, mods, mods_in_the_way, folder):
    scratch = folder + ".tmp"
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    # the arguments in the order the C++ test kit gives them (testkit/lib/sample_game_cache.cpp)
    argv = [generator, "--out", os.path.join(scratch, "game"), "--slider-sets", os.path.join(scratch, "configs"),
            "--seed", str(seed)] + ([] if ep1 else ["--no-ep1"]) + (["--mods"] if mods else []) \
        + (["--mods-in-the-way"] if mods_in_the_way else [])
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        raise HarnessError(f"{generator} failed (exit {done.returncode}): {done.stderr}")
    for parent, _dirs, files in os.walk(scratch):  # the files read-only; the folders stay removable
        for name in files:
            os.chmod(os.path.join(parent, name), 0o444)
    manifest = folder_manifest(scratch)
    with open(os.path.join(scratch, MANIFEST + ".tmp"), "w", encoding="utf-8") as f:
        f.write(manifest)
    os.replace(os.path.join(scratch, MANIFEST + ".tmp"), os.path.join(scratch, MANIFEST))
    os.rename(scratch, folder)


# The option sets of the game folders handed out: the shared games and the private copies.
_shared_games = {}
_private_games = {}


def sample_game(ep1=True, mods=False, mods_in_the_way=False):
    """The sample game generated once per build folder and shared read-only by every test (see
    cached_game); a test that writes into its game folder takes a private_game."""
    game = os.path.join(cached_game(ep1=ep1, mods=mods, mods_in_the_way=mods_in_the_way), "game")
    _shared_games[os.path.normpath(game)] = dict(ep1=ep1, mods=mods, mods_in_the_way=mods_in_the_way)
    return game


def sample_slider_sets(ep1=True, mods=False, mods_in_the_way=False):
    """The folder holding the slider sets written with the shared sample_game(ep1, mods,
    mods_in_the_way): pass it as Corvane's `configs`."""
    return os.path.join(cached_game(ep1=ep1, mods=mods, mods_in_the_way=mods_in_the_way), "configs")


def private_game(target, ep1=True, mods=False, changed=(), mods_in_the_way=False):
    """A private copy of sample_game(ep1, mods, mods_in_the_way) at `target` (made; must not
    exist) for a test that writes into its game: every file a hard link to the shared one (removing or renaming
    it is free), except the relative paths in `changed`, which are copied and writable.
    Returns `target`."""
    game = sample_game(ep1=ep1, mods=mods, mods_in_the_way=mods_in_the_way)
    copied = {os.path.normpath(path) for path in changed}

    def link_or_copy(source, destination):
        if os.path.normpath(os.path.relpath(source, game)) in copied:
            shutil.copyfile(source, destination)
            os.chmod(destination, 0o644)
            return destination
        try:
            os.link(source, destination)
        except OSError:
            shutil.copy2(source, destination)
        return destination

    shutil.copytree(game, target, copy_function=link_or_copy)
    if not copied:
        _private_games[os.path.normpath(target)] = dict(ep1=ep1, mods=mods, mods_in_the_way=mods_in_the_way)
    return target


def warm_game_options(game, warm):
    """The sample game options whose warm cache a program on `game` starts with, or None for an
    empty cache. `warm` None: the shared games (sample_game) start warm, any other folder cold;
    False: cold; True: warm, also on a private_game copy made without changed files (which
    holds the shared game's bytes when the program starts); a folder: the warm cache of that
    shared game or unchanged private copy, whatever `game` is (a program that is given its game
    later, through its settings). CORVANE_E2E_COLD set starts every program cold."""
    if warm is False or os.environ.get("CORVANE_E2E_COLD"):
        return None
    if warm is None:
        return None if game is None else _shared_games.get(os.path.normpath(str(game)))
    if warm is True and game is None:
        raise HarnessError("a warm cache was asked for without a game")
    folder = os.path.normpath(str(game if warm is True else warm))
    options = _shared_games.get(folder) or _private_games.get(folder)
    if options is None:
        raise HarnessError(f"{folder} is no sample game nor an unchanged private copy of one: it has no warm cache")
    return options


def seed_warm_cache(instance, game, warm):
    """Seeds `instance`'s cache folder with the warm cache of `game` (see warm_game_options);
    returns the options used, or None when the instance starts cold."""
    options = warm_game_options(game, warm)
    if options is not None:
        seed_cache(instance.data_home, **options)
    return options


# The settings every program under test starts with unless its test says otherwise. With its
# motion and effects on, the animations after a load (the garment scan-in, easings) draw as fast
# as Xvfb takes frames, with no vertical sync to pace them: thousands of frames a second, more
# than a core, for the ten seconds or so they run; with them off it draws when something
# changed, as when an agent call or an input arrives. A test of motion or of that switch turns
# it off.
QUIET_SETTINGS = {"reduce_motion": True}


# [SECTION] the program

class Corvane(Instance):
    """corvane with a settings file the test chose.

    mcp            the settings turn the agent server on (mcp_on_start, a free mcp_port and a
                   test mcp_token); readiness is then the port accepting with the server's own
                   log line, and `initialize` is sent before the test's first call
    settings       further settings keys (a dict value becomes a [table]); `reduce_motion`
                   is on unless they say otherwise (see QUIET_SETTINGS)
    token          the mcp_token written; "" or None let the program make one, read back
                   from the settings file once the server listens
    game           a game folder for CP2077_GAME_DIR (see sample_game)
    wolvenkit      a private copy of the WolvenKit stand-in for WOLVENKIT_CLI
    configs        a folder (such as sample_slider_sets()) or a list of files whose slider
                   sets (*.corvs in any case) are copied into `configs` of the working folder,
                   the first folder the program loads slider sets from (`configs_dir`)
    log_filter     TVL_LOG
    hold_port      the harness listens on the server's port first, so the program's start
                   of the server fails
    ready          a regular expression for a log message that means ready, in place of the
                   port (the default without a server: "Ready")
    warm           the data folder starts with a copy of the warm cache of `game`
                   (warm_cache.py): None, the default, for the shared sample games only; False
                   for a test of what a cold start does (the stand-in's calls, the first run's
                   texts, extraction faults, the cache's size and cleaning); True also for an
                   unchanged private_game copy; a game folder for that game's cache whatever
                   `game` is (a game linked later through the settings)

    The settings file is written by the constructor; a test that needs other bytes (a damaged
    file) writes `settings_path` before the instance starts.
    """

    def __init__(self, name="corvane", *, mcp=True, settings=None, token=None,
                 game=None, wolvenkit=False, configs=None, log_filter=None, hold_port=False, ready=None, args=(),
                 env=None, warm=None):
        super().__init__(name, env)
        self.mcp = mcp
        self.args = tuple(args)
        self.token = token if token is not None else "e2e-" + secrets.token_hex(24)
        self.hold_port = hold_port
        self.ready = ready
        self.client = None
        self.calls = []
        self.wolvenkit_dir = None
        self._port_lock = self._held = None
        try:
            self.port, self._port_lock = reserve_port()
            self.settings_path = os.path.join(self._folder("settings"), "settings.toml")
            values = {"mcp_on_start": mcp, "mcp_port": self.port, "mcp_token": self.token or "",
                      "check_updates_on_start": False, **QUIET_SETTINGS}
            values.update(settings or {})
            self.write_settings(settings_toml(values))
            self.env["TVL_SETTINGS"] = self.settings_path
            if log_filter is not None:
                self.env["TVL_LOG"] = log_filter
            if game is not None:
                self.env["CP2077_GAME_DIR"] = str(game)
            if wolvenkit:
                self.wolvenkit_dir = self._folder("wolvenkit")
                self._copy_standin()
                self.env["WOLVENKIT_CLI"] = self.wolvenkit_exe
            if configs is not None:
                self.add_slider_sets(configs)
            self.warm = seed_warm_cache(self, game, warm)
        except BaseException:
            self.close()  # the folders and the port go with it
            raise

    def write_settings(self, text):
        """Writes the settings file's whole text (mode 0600, as the program keeps it)."""
        with open(self.settings_path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(self.settings_path, 0o600)

    # [SECTION] slider sets

    @property
    def configs_dir(self):
        """`configs` in the working folder: the first folder the program loads slider sets from."""
        return os.path.join(self.work, "configs")

    def add_slider_sets(self, source):
        """Copies slider-set files into configs_dir: every *.corvs (any case) of a folder, or the
        files of a list; returns the copied paths."""
        if isinstance(source, (str, os.PathLike)):
            if os.path.isdir(source):
                files = sorted(os.path.join(source, name) for name in os.listdir(source)
                               if name.lower().endswith(".corvs"))
            else:
                files = [source]
        else:
            files = list(source)
        if not files or not all(os.path.isfile(path) for path in files):
            raise HarnessError(f"no slider sets at {source}")
        os.makedirs(self.configs_dir, exist_ok=True)
        return [shutil.copy2(path, self.configs_dir) for path in files]

    # [SECTION] start and readiness

    def start(self):
        program = built("corvane")
        if self.hold_port:
            self._held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self._held.bind(("127.0.0.1", self.port))
            self._held.listen(1)
        # the log file outlives a restart: only this start's records count
        first_record = len(self.log_records())
        self.launch([program, *self.args])
        if self.ready is not None or not self.mcp or self.hold_port:
            self.wait_for_log(self.ready or r"^Ready$")
            return
        self._wait_for_server(first_record)
        if not self.token:
            with open(self.settings_path, "rb") as f:
                self.token = tomllib.load(f).get("mcp_token", "")
        self.client = McpClient(self.port, self.token)
        self.initialize_result = self.client.initialize()

    def _wait_for_server(self, first_record=0):
        listening = re.compile(rf"^MCP server listening on http://127\.0\.0\.1:{self.port}/mcp$")
        deadline = time.monotonic() + READY_TIMEOUT
        while True:
            self.check_running("the agent server")
            # the program's own line, so a port taken by someone else never passes for it
            records = self.log_records()
            # a log rotated at this start begins anew
            since = records[first_record:] if len(records) >= first_record else records
            if any(listening.search(r["message"]) for r in since) and port_accepts(self.port):
                return
            if time.monotonic() > deadline:
                raise HarnessError(f"the agent server did not listen on port {self.port} within {READY_TIMEOUT:g} s")
            time.sleep(POLL_INTERVAL)

    def _release(self):
        if self._held is not None:
            self._held.close()
            self._held = None
        if self._port_lock is not None:
            os.close(self._port_lock)
            self._port_lock = None

    # [SECTION] agent calls

    def call(self, tool, args=None):
        """tools/call of `tool` with `args` (a dict; None sends no arguments)."""
        assert self.client is not None, "the agent server is not on in this instance"
        self.calls.append((tool, args))
        return self.client.call(tool, args)

    def list_tools(self):
        return self.client.list_tools()

    def get_state(self):
        """The get_state snapshot as a dict (keys in the program's order)."""
        result = self.call("get_state", {})
        assert not result.is_error, f"get_state failed: {result.content}"
        return result.json()

    def wait_idle(self, timeout=300.0):
        """Polls get_state until `busy` is null in two snapshots of different frames; returns
        the later one. A frame starts the listing a body load asks for before it answers the
        agents, but a task the agents' own calls lead to starts after them, so one idle snapshot
        can precede such a task; the next frame's shows it."""
        deadline = time.monotonic() + timeout
        idle_frame = None
        while True:
            state = self.get_state()
            if state["busy"] is None:
                if idle_frame is not None and state["frame"] != idle_frame:
                    return state
                idle_frame = state["frame"]
            else:
                idle_frame = None
            if time.monotonic() > deadline:
                raise AssertionError(f"still busy after {timeout:g} s: {state['busy']!r}")
            time.sleep(0.2)

    def wait_listed(self, timeout=300.0):
        """Polls get_state until no task is busy and the garment list covers the loaded body's
        garment sources (`wardrobe.listed`: the automatic listing after a body load has run);
        returns that snapshot."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.get_state()
            if state["busy"] is None and state["wardrobe"]["listed"]:
                return state
            if time.monotonic() > deadline:
                raise AssertionError(f"garments not listed after {timeout:g} s: {state['busy']!r}, {state['wardrobe']}")
            time.sleep(0.2)

    def screenshot(self, window=None, name=None):
        """The `screenshot` tool for `window` (None: the tool's default, the main window);
        writes <build>/e2e-screens/<script>/<name>.png and returns the decoded Png."""
        result = self.call("screenshot", {} if window is None else {"window": window})
        assert not result.is_error, f"screenshot of {window or 'main'} failed: {result.text}"
        return self.save_screenshot(name or window or "main", result.image())

    def person_click(self, label, role=None, window="main", index=0, timeout=60.0, settle=True):
        """Clicks the widget of `window` labelled `label` (exactly; `role` when given; the
        `index`-th match) with the X server's own pointer, as a person's hand does: the input
        comes from no agent's UI job, so the buttons reserved for the user take it. Secondary
        windows may be embedded in the main one or windows of their own. With `settle` False it
        returns as soon as the button is released (a test that times what follows the click)."""
        args = {"window": window, "label": label, "exact": True}
        if role is not None:
            args["role"] = role
        result = self.call("ui_find", args)
        assert not result.is_error, f"ui_find {args} failed: {result.text}"
        found = json.loads(result.text)
        widgets = [w for w in found["widgets"] if w.get("visible")]
        assert len(widgets) > index, f"no visible {label!r} in {window}: {found}"
        scale = found["pixels_per_point"]
        x, y = widgets[index]["center"]
        if found["embedded"] or window == "main":
            ox, oy = found["origin"] if found["embedded"] else (0.0, 0.0)
            box = self.native_window_box("^Corvane", "the main window", time.monotonic() + timeout)
        else:
            ox, oy = 0.0, 0.0
            box = self.native_window_box(self.SECONDARY_TITLES[window], f"the {window} window",
                                         time.monotonic() + timeout)
        screen_x = box[0] + round((ox + x) * scale)
        screen_y = box[1] + round((oy + y) * scale)
        xdotool = require_program("xdotool")

        def run(*argv):
            subprocess.run([xdotool, *argv], env=self.env, check=True, timeout=30, capture_output=True)

        # a hand's pace: the window reads one change of the pointer per frame
        run("mousemove", str(screen_x), str(screen_y))
        time.sleep(0.2)
        run("mousedown", "1")
        time.sleep(0.2)
        run("mouseup", "1")
        if settle:
            time.sleep(0.2)

    # The native titles of the secondary windows, as xdotool --name expressions.
    SECONDARY_TITLES = {
        "settings": "^Settings - Corvane$",
        "updates": "^Check for Updates - Corvane$",
        "feedback": "^Send Feedback - Corvane$",
    }

    # [SECTION] the WolvenKit stand-in

    @property
    def wolvenkit_exe(self):
        return os.path.join(self.wolvenkit_dir, STANDIN_FILES[0])

    def _copy_standin(self):
        # a hard link is instant and keeps /proc/self/exe in this folder, so the stand-in reads
        # its control file and writes its call log here; a copy where linking fails
        built_dir = os.path.dirname(built("testkit/wolvenkit/WolvenKit.CLI"))
        for name in STANDIN_FILES:
            source, target = os.path.join(built_dir, name), os.path.join(self.wolvenkit_dir, name)
            try:
                os.link(source, target)
            except OSError:
                shutil.copy2(source, target)

    def write_wolvenkit_control(self, control):
        """Writes the stand-in's control file (a dict in the control file's JSON form)."""
        path = os.path.join(self.wolvenkit_dir, CONTROL_FILE)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(control, f, indent=2)
        os.replace(path + ".tmp", path)

    def hold_wolvenkit(self, **rule):
        """Holds the stand-in's runs that match `rule` (keys of a control rule, e.g. command="export")
        before their work until release_wolvenkit() is called: a check that needs the program busy
        gets it for as long as it takes, however slow the machine. Replaces the control file."""
        gate = os.path.join(self.wolvenkit_dir, "hold.gate")
        with open(gate, "w", encoding="utf-8"):
            pass
        self.write_wolvenkit_control({"rules": [dict(rule, hold_while=gate)]})

    def release_wolvenkit(self):
        """Lets the held runs go on and removes the control file."""
        for name in ("hold.gate", CONTROL_FILE):
            try:
                os.remove(os.path.join(self.wolvenkit_dir, name))
            except FileNotFoundError:
                pass

    def wolvenkit_calls(self):
        """The stand-in's runs so far, oldest first: dicts with "args" and "env"."""
        try:
            with open(os.path.join(self.wolvenkit_dir, CALL_LOG), encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def native_window_box(self, title_pattern, what, deadline):
        """The (x, y, width, height) on the screen of the program's native window whose title
        matches `title_pattern` (an xdotool --name expression), once it is there; polls until
        `deadline` (time.monotonic())."""
        xdotool = require_program("xdotool")
        while True:
            found = subprocess.run([xdotool, "search", "--name", title_pattern], env=self.env,
                                   capture_output=True, text=True, timeout=30).stdout.split()
            if found:
                break
            self.check_running(what)
            assert time.monotonic() < deadline, f"no {what} on the screen"
            time.sleep(POLL_INTERVAL)
        geometry = subprocess.run([xdotool, "getwindowgeometry", "--shell", found[0]], env=self.env,
                                  capture_output=True, text=True, timeout=30, check=True).stdout
        box = dict(line.split("=", 1) for line in geometry.split())
        return tuple(int(box[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
