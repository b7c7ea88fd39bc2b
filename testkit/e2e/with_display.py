"""Runs one command under an X server of the harness (Xvfb with openbox) and exits with the
command's status. CTest runs the GL test programs through it, one test per run, for listing
their tests as for running them:

    python3 testkit/e2e/with_display.py PROGRAM [ARGS...]

The runs of one test program share a few servers (SHARED_SERVERS), each used by one run at a
time: a run takes the first whose lock no other run holds and keeps the lock while its command
runs. A server is started by a keeper process (`with_display.py --keep FOLDER`, in a session of
its own) on the first run that takes it, and stopped by the keeper once no run has used it for
IDLE_SECONDS. A run that finds every shared server in use, or cannot start a keeper, starts a
private server as before. Each run begins with the pointer in the middle of the screen, where a
new server puts it.

Mesa draws with its software rasteriser (llvmpipe) on that display. A missing Xvfb or
openbox fails with the Debian package to install."""
import fcntl
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))

from testkit.e2e.display import SCREEN, START_TIMEOUT, HarnessError, XServer  # noqa: E402

# The servers a test program's runs share: as many as CTest runs tests at once at most (its
# default is one per core); a run takes the first free one, so fewer parallel runs use fewer.
# CORVANE_DISPLAY_SHARED_SERVERS sets another number, for the wrapper's own test.
SHARED_SERVERS = int(os.environ.get("CORVANE_DISPLAY_SHARED_SERVERS") or min(os.cpu_count() or 1, 8))
# A shared server with no run for this long is stopped by its keeper (CORVANE_DISPLAY_IDLE_SECONDS
# sets another time, for the wrapper's own test).
IDLE_SECONDS = float(os.environ.get("CORVANE_DISPLAY_IDLE_SECONDS") or 20.0)
# How often the keeper looks whether its server is idle.
KEEPER_STEP = 1.0
DISPLAY_FILE = "display"  # "<display number> <keeper pid> <Xvfb pid>", written by the keeper
LOCK_FILE = "use.lock"    # held by the run drawing on the server, and by the keeper while it stops
USED_FILE = "last-used"   # touched by each run when its command ends


def display_environment():
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["GALLIUM_DRIVER"] = "llvmpipe"
    env["SDL_VIDEODRIVER"] = "x11"
    return env


def shared_folders(program):
    """The folders of the servers shared by the runs of `program` (by its real path)."""
    key = hashlib.sha256(os.path.realpath(program).encode()).hexdigest()[:16]
    root = os.path.join(tempfile.gettempdir(), f"corvane-gl-displays-{os.getuid()}", key)
    return [os.path.join(root, str(slot)) for slot in range(SHARED_SERVERS)]


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except (ProcessLookupError, PermissionError):
        return False


def read_display(folder):
    """(":N", keeper pid) of the folder's running server, or None."""
    try:
        with open(os.path.join(folder, DISPLAY_FILE), encoding="utf-8") as f:
            number, keeper, xvfb = (int(word) for word in f.read().split())
    except (FileNotFoundError, ValueError):
        return None
    if alive(keeper) and alive(xvfb) and os.path.exists(f"/tmp/.X11-unix/X{number}"):
        return f":{number}", keeper
    return None


def start_keeper(folder, env):
    """Starts the keeper of `folder` and waits for its display; None when it did not come."""
    keeper = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--keep", folder], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    deadline = time.monotonic() + 2 * START_TIMEOUT
    while time.monotonic() < deadline:
        found = read_display(folder)
        if found is not None and found[1] == keeper.pid:
            return found[0]
        if keeper.poll() is not None:
            return None
        time.sleep(0.02)
    keeper.kill()
    return None


def centre_pointer(display, env):
    """Puts the pointer where a new server has it: the middle of the screen."""
    width, height = (int(n) for n in SCREEN.split("x")[:2])
    try:
        subprocess.run(["xdotool", "mousemove", str(width // 2), str(height // 2)], env={**env, "DISPLAY": display},
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30,
                       check=True)
        return True
    except (OSError, subprocess.SubprocessError):
        return False


def run(argv, env, display):
    try:
        return subprocess.run(argv, env={**env, "DISPLAY": display}).returncode
    except OSError as error:
        print(f"with_display.py: cannot run {argv[0]}: {error}", file=sys.stderr)
        return 127


def run_on_private_server(argv, env):
    with tempfile.TemporaryDirectory(prefix="gl-display-") as folder:
        try:
            server = XServer(folder, env)
        except HarnessError as error:
            print(error, file=sys.stderr)
            return 1
        try:
            return run(argv, env, server.display)
        finally:
            server.close()


def take_shared_folder(program):
    """(folder, locked descriptor) of the first shared server of `program` no other run holds,
    or None."""
    for folder in shared_folders(program):
        try:
            os.makedirs(folder, mode=0o700, exist_ok=True)
            lock = os.open(os.path.join(folder, LOCK_FILE), os.O_CREAT | os.O_RDWR, 0o600)
        except OSError:
            return None
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return folder, lock
        except BlockingIOError:
            os.close(lock)  # another run draws on it (or its keeper is stopping it)
    return None


def run_on_shared_server(argv, env):
    """Runs `argv` on one of the program's shared servers; None when none can be had now."""
    taken = take_shared_folder(argv[0])
    if taken is None:
        return None
    folder, lock = taken
    try:
        found = read_display(folder)
        display = found[0] if found is not None else start_keeper(folder, env)
        if display is None or not centre_pointer(display, env):
            return None
        try:
            return run(argv, env, display)
        finally:
            with open(os.path.join(folder, USED_FILE), "w", encoding="utf-8"):
                pass
    finally:
        os.close(lock)  # releases the lock


def keep(folder):
    """The keeper: starts the server, publishes it, and stops it once idle."""
    env = display_environment()
    lock = os.open(os.path.join(folder, LOCK_FILE), os.O_CREAT | os.O_RDWR, 0o600)
    server = XServer(os.path.join(folder, "server"), env)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    used = os.path.join(folder, USED_FILE)
    try:
        with open(used, "w", encoding="utf-8"):
            pass
        published = os.path.join(folder, DISPLAY_FILE)
        with open(published + ".tmp", "w", encoding="utf-8") as f:
            f.write(f"{server.display[1:]} {os.getpid()} {server.xvfb.pid}\n")
        os.replace(published + ".tmp", published)
        while not stopping:
            time.sleep(KEEPER_STEP)
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                continue  # a run draws on it
            try:
                idle = time.time() - os.stat(used).st_mtime
            except FileNotFoundError:
                idle = IDLE_SECONDS
            if idle >= IDLE_SECONDS or server.xvfb.poll() is not None:
                break  # stops while holding the lock: no run takes the display meanwhile
            fcntl.flock(lock, fcntl.LOCK_UN)
        try:
            os.remove(published)
        except FileNotFoundError:
            pass
    finally:
        server.close()
        os.close(lock)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--keep":
        return keep(argv[2])
    if len(argv) < 2:
        print("usage: with_display.py PROGRAM [ARGS...]", file=sys.stderr)
        return 2
    if shutil.which(argv[1]) is None:
        print(f"with_display.py: cannot run {argv[1]}: no such program", file=sys.stderr)
        return 127
    env = display_environment()
    status = run_on_shared_server(argv[1:], env)
    return status if status is not None else run_on_private_server(argv[1:], env)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
