"""One program under test with everything it touches made private: temporary HOME,
XDG_CONFIG_HOME, XDG_DATA_HOME and working folders, a clean environment, its own X server
with openbox, and a teardown that reports what went wrong.

`Instance` serves any GUI program; `Corvane` (corvane.py) and `Gallery` (gallery.py) build on
it. Use them as context managers: leaving the block stops the program, the X server and the
folders, and when the block raised it prints the program's exit status, log tail and stderr.
"""
import fcntl
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from .display import HarnessError, XServer
from .png import decode_png, encode_png
from .proc import LineReader, StreamTail

STOP_TIMEOUT = 180.0    # SIGTERM, then SIGKILL after this many seconds (a loaded machine, or the sanitizer
                        # build's leak check at exit, ends slowly)
READY_TIMEOUT = 120.0   # llvmpipe start-up under a parallel test run can be slow
POLL_INTERVAL = 0.05

# Variables that would let a test see the developer's desktop, game or settings.
REMOVED_VARIABLES = ("CP2077_GAME_DIR", "WOLVENKIT_CLI", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                     "DBUS_SESSION_BUS_ADDRESS", "XDG_CACHE_HOME", "XDG_STATE_HOME")
REMOVED_PREFIXES = ("TVL_",)

# One log line: "[time] LEVEL [target] file:line: message".
LOG_LINE = re.compile(r"^\[[^\]]*\] (?P<level>[A-Z]+) \[(?P<target>[^\]]*)\] (?P<source>\S*?):(?P<line>\d+): "
                      r"(?P<message>.*)$")


def source_dir():
    """The source tree: CORVANE_SOURCE_DIR, else the tree this module lies in."""
    return os.environ.get("CORVANE_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))


def build_dir():
    """The build tree: CORVANE_BUILD_DIR, else build/ in the source tree."""
    return os.environ.get("CORVANE_BUILD_DIR") or os.path.join(source_dir(), "build")


def built(relative):
    """The path of a program built in the build tree; HarnessError when it is not there."""
    path = os.path.join(build_dir(), relative)
    if not os.access(path, os.X_OK):
        raise HarnessError(f"{path} is not built (cmake --build {build_dir()})")
    return path


def script_name():
    """The running test script's name without .py."""
    name = os.path.basename(sys.argv[0]) or "interactive"
    return name[:-3] if name.endswith(".py") else name


_screens_cleared = set()


def screens_dir():
    """<build>/e2e-screens/<script>/, emptied the first time a process asks for it."""
    folder = os.path.join(build_dir(), "e2e-screens", script_name())
    if folder not in _screens_cleared:
        shutil.rmtree(folder, ignore_errors=True)
        _screens_cleared.add(folder)
    os.makedirs(folder, exist_ok=True)
    return folder


def clean_environment():
    """The current environment without the game, CLI, settings and display variables."""
    return {key: value for key, value in os.environ.items()
            if key not in REMOVED_VARIABLES and not key.startswith(REMOVED_PREFIXES)}


_PORT_LOCK_DIR = os.path.join(tempfile.gettempdir(), "corvane-e2e-ports")


def reserve_port():
    """A free loopback port and the descriptor of its lock file. Each harness process holds a
    lock on the ports it hands out (released when the descriptor closes or the process ends),
    so two tests running at the same time never get the same port."""
    os.makedirs(_PORT_LOCK_DIR, mode=0o700, exist_ok=True)
    for _ in range(100):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        descriptor = os.open(os.path.join(_PORT_LOCK_DIR, f"{port}.lock"), os.O_CREAT | os.O_RDWR, 0o600)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return port, descriptor
        except BlockingIOError:
            os.close(descriptor)
    raise HarnessError("found no free loopback port")


def port_accepts(port):
    """True when something accepts connections on 127.0.0.1:port."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1.0):
            return True
    except OSError:
        return False


def parse_log(text):
    """The log's records as dicts with level, target, source, line and message; a line that
    does not start a record (a backtrace) continues the message before it."""
    records = []
    for line in text.splitlines():
        match = LOG_LINE.match(line)
        if match:
            records.append(match.groupdict())
        elif records:
            records[-1]["message"] += "\n" + line
    return records


class Instance:
    """Private folders, environment and X server for one program; see the module text."""

    def __init__(self, name, env=None):
        self.name = name
        self.root = tempfile.mkdtemp(prefix=f"corvane-e2e-{script_name()}-{name}-")
        self.home = self._folder("home")
        self.config_home = self._folder("config")
        self.data_home = self._folder("data")
        self.work = self._folder("work")
        self.env = clean_environment()
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=self.config_home, XDG_DATA_HOME=self.data_home)
        if env:
            self.env.update(env)
        self.x = None
        self.process = None
        self.stdout = None
        self.stderr = None
        self.exit_status = None
        self.killed = False

    def _folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    # [SECTION] the program

    def start_display(self):
        """Starts the X server with openbox once; DISPLAY then names it."""
        if self.x is None:
            self.x = XServer(self.root, self.env)
            self.env["DISPLAY"] = self.x.display
        return self.x.display

    def launch(self, argv, stdin=False, stdout=False):
        """Starts the program on the instance's display, in its working folder, with its
        environment. Standard error is always read (its tail goes into failure reports);
        standard input and output are pipes when asked for."""
        self.start_display()
        self.process = subprocess.Popen(
            list(argv), cwd=self.work, env=self.env,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE if stdout else subprocess.DEVNULL,
            stderr=subprocess.PIPE, text=True, errors="replace")
        self.stderr = StreamTail(self.process.stderr, f"{self.name} stderr")
        if stdout:
            self.stdout = LineReader(self.process.stdout, f"{self.name} stdout")
        return self.process

    def running(self):
        return self.process is not None and self.process.poll() is None

    def check_running(self, waiting_for):
        """Raises HarnessError when the program has ended while the test waits for something."""
        if self.process is not None and self.process.poll() is not None:
            self.exit_status = self.process.returncode
            self.stderr.join()
            raise HarnessError(f"{self.name} ended with status {self.exit_status} while waiting for {waiting_for}")

    def stop(self):
        """SIGTERM, SIGKILL after STOP_TIMEOUT; returns the exit status (a negative signal number when
        a signal ended it). Stopping a stopped program returns its status again."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.killed = True
                self.process.kill()
                self.process.wait()
        self.exit_status = self.process.returncode
        return self.exit_status

    def wait_exit(self, timeout=STOP_TIMEOUT):
        """Waits for the program to end by itself; stops it and raises when it does not."""
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise HarnessError(f"{self.name} did not end within {timeout:g} s") from None
        self.exit_status = self.process.returncode
        return self.exit_status

    # [SECTION] the log

    def log_path(self):
        return os.path.join(self.data_home, "tavrel", "data", "logs", "tavrel_rCURRENT.log")

    def log_text(self):
        """The current log file's text ("" before the program wrote one)."""
        try:
            with open(self.log_path(), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log_records(self):
        return parse_log(self.log_text())

    def records_since(self, start, pattern, level=None):
        """The log records from index `start` on whose message matches `pattern` (a regular
        expression, text or compiled), of `level` when given."""
        regex = re.compile(pattern)
        return [r for r in self.log_records()[start:]
                if regex.search(r["message"]) and (level is None or r["level"] == level)]

    def wait_for_log(self, pattern, timeout=READY_TIMEOUT, level=None, start=0):
        """Waits until a log record's message matches `pattern` (a regular expression, text or
        compiled, searched in the message; `level` such as "ERROR" narrows it; `start` skips
        the records before that index) and returns that record."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            found = self.records_since(start, regex, level)
            if found:
                return found[0]
            self.check_running(f"the log line /{regex.pattern}/")
            if time.monotonic() > deadline:
                raise HarnessError(f"no log line /{regex.pattern}/ within {timeout:g} s")
            time.sleep(POLL_INTERVAL)

    def wait_cli_quiet(self, start=0, quiet=2.0, timeout=60.0):
        """Waits until every WolvenKit run logged from record `start` on has ended and none
        began for `quiet` seconds: background loaders (head, overlay, walk) leave nothing half
        extracted when the program is stopped after it."""
        began = re.compile(r"^WolvenKit: ")
        ended = re.compile(r"^WolvenKit \S+ (finished in|failed|exited with)")
        deadline = time.monotonic() + timeout
        seen, since = -1, time.monotonic()
        while True:
            records = self.log_records()[start:]
            starts = sum(1 for r in records if began.search(r["message"]))
            ends = sum(1 for r in records if ended.search(r["message"]))
            if starts + ends != seen:
                seen, since = starts + ends, time.monotonic()
            elif ends >= starts and time.monotonic() - since >= quiet:
                return
            self.check_running("the WolvenKit runs to end")
            if time.monotonic() > deadline:
                raise HarnessError(f"WolvenKit runs still going after {timeout:g} s ({starts} began, {ends} ended)")
            time.sleep(POLL_INTERVAL)

    # [SECTION] screenshots

    def save_screenshot(self, name, png_bytes):
        """Writes PNG bytes to <build>/e2e-screens/<script>/<name>.png and decodes them."""
        path = os.path.join(screens_dir(), f"{name}.png")
        with open(path, "wb") as f:
            f.write(png_bytes)
        return decode_png(png_bytes)

    def capture_screen(self, name):
        """The whole X screen (every native window as the window manager shows them) written to
        <build>/e2e-screens/<script>/<name>.png, and decoded."""
        if self.x is None:
            raise HarnessError("the instance has no X server to capture")
        width, height, rows = self.x.capture_screen()
        return self.save_screenshot(name, encode_png(width, height, rows))

    # [SECTION] teardown

    def report(self):
        """Prints what a developer needs after a failure: the exit status, the log tail and
        the program's stderr."""
        out = sys.stderr
        print(f"\n==== {self.name} ({self.root})", file=out)
        if self.process is not None:
            status = self.process.poll()
            how = " (killed after SIGTERM went unanswered)" if self.killed else ""
            print(f"---- exit status: {'still running' if status is None else status}{how}", file=out)
        log = self.log_text().splitlines()
        print(f"---- log tail ({self.log_path()}):", file=out)
        print("\n".join(log[-60:]) or "(no log)", file=out)
        if self.stderr is not None:
            self.stderr.join()
            print("---- stderr tail:", file=out)
            print(self.stderr.text(60) or "(empty)", file=out)
        if self.x is not None:
            for tail in (getattr(self.x, "xvfb_err", None), getattr(self.x, "openbox_err", None)):
                if tail is not None and tail.text(10).strip():
                    print(f"---- {tail.name} stderr tail:", file=out)
                    print(tail.text(10), file=out)
        out.flush()

    def close(self, failed=False):
        """Stops the program and the X server, reports when `failed`, removes the folders
        (kept when CORVANE_E2E_KEEP is set)."""
        try:
            self.stop()
            if failed:
                self.report()
        finally:
            if self.x is not None:
                self.x.close()
            self._release()
            if os.environ.get("CORVANE_E2E_KEEP"):
                print(f"{self.name}: kept {self.root}", file=sys.stderr)
            else:
                shutil.rmtree(self.root, ignore_errors=True)

    def _release(self):
        """What a subclass holds besides the process and the display (ports, sockets)."""

    def start(self):
        """Starts the program and waits until it is ready; subclasses define it."""
        raise NotImplementedError

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close(failed=True)
            raise
        return self

    def __exit__(self, kind, value, trace):
        self.close(failed=kind is not None)
        return False
