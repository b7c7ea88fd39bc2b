#!/usr/bin/env python3
"""The display wrapper the GL tests run under: the command sees a display no other run draws on
at the same time (four at once, more than the program's two shared servers, get four), its exit
status comes back, and a missing command fails. Runs of one program one after the other share
a server, each starting with the pointer in the middle of the screen; a shared server no run has
used for its idle time is stopped with its keeper."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "..")
WRAPPER = os.path.join(SOURCE, "testkit", "e2e", "with_display.py")


def run(*command):
    return subprocess.run([sys.executable, WRAPPER, *command], capture_output=True, text=True, timeout=120)


def test_display_and_status():
    shown = run(sys.executable, "-c", "import os, sys; print(os.environ['DISPLAY']); sys.exit(3)")
    assert shown.returncode == 3, shown
    assert shown.stdout.strip().startswith(":"), shown.stdout


# A command of its own (the shared servers are chosen by the program's path): it prints the
# display and the pointer's place, moves the pointer away, and, given a folder and a count,
# waits until that many runs have marked the folder, so they all run at once.
PROGRAM = """#!{python}
import os, subprocess, sys, time
if len(sys.argv) > 2:
    folder, count = sys.argv[1], int(sys.argv[2])
    open(os.path.join(folder, str(os.getpid())), "w").close()
    deadline = time.monotonic() + 120
    while len(os.listdir(folder)) < count and time.monotonic() < deadline:
        time.sleep(0.02)
where = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout.split()
print(os.environ["DISPLAY"], *[w for w in where if w[:2] in ("X=", "Y=")])
subprocess.run(["xdotool", "mousemove", "10", "10"], check=True)
"""


def own_program(folder):
    path = os.path.join(folder, "show_display.py")
    with open(path, "w", encoding="utf-8") as f:
        f.write(PROGRAM.format(python=sys.executable))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def wait_until(condition, what, timeout=120.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"{what} not within {timeout:g} s"
        time.sleep(0.1)


def test_parallel_displays_differ():
    folder = tempfile.mkdtemp(prefix="with-display-test-")
    try:
        program, marks = own_program(folder), os.path.join(folder, "marks")
        os.makedirs(marks)
        results = [None] * 4

        env = {**os.environ, "CORVANE_DISPLAY_SHARED_SERVERS": "2"}

        def one(slot):
            results[slot] = subprocess.run([sys.executable, WRAPPER, program, marks, str(len(results))],
                                           capture_output=True, text=True, timeout=120, env=env)

        threads = [threading.Thread(target=one, args=(slot,)) for slot in range(len(results))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert all(result.returncode == 0 for result in results), results
        displays = [result.stdout.split()[0] for result in results]
        assert len(set(displays)) == len(displays), displays
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def keepers_of(program):
    """The pids of the keepers started for `program` that still run."""
    found = subprocess.run(["pgrep", "-f", "--", "with_display.py --keep"], capture_output=True, text=True).stdout
    sys.path.insert(0, os.path.dirname(WRAPPER))
    import with_display  # noqa: E402
    folders = with_display.shared_folders(program)
    pids = []
    for pid in found.split():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if f.read().split(b"\0")[-2].decode() in folders:
                    pids.append(int(pid))
        except (OSError, IndexError):
            pass
    return pids


def test_runs_in_turn_share_a_server_until_idle():
    folder = tempfile.mkdtemp(prefix="with-display-test-")
    try:
        program = own_program(folder)
        env = {**os.environ, "CORVANE_DISPLAY_IDLE_SECONDS": "1"}
        shown = [subprocess.run([sys.executable, WRAPPER, program], capture_output=True, text=True, timeout=120,
                                env=env) for _ in range(2)]
        assert all(result.returncode == 0 for result in shown), shown
        first, second = (result.stdout.split() for result in shown)
        # one server; the pointer the first run moved away is back in the middle for the second
        assert first[0] == second[0], (first, second)
        assert first[1:] == second[1:] == ["X=960", "Y=540"], (first, second)
        keepers = keepers_of(program)
        assert len(keepers) == 1, keepers
        # idle for a second: the keeper stops the server and ends
        wait_until(lambda: not keepers_of(program), "the idle server's keeper ending")
        number = first[0][1:]
        wait_until(lambda: not os.path.exists(f"/tmp/.X11-unix/X{number}"), f"display :{number} closed")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def test_usage():
    assert run().returncode == 2


def test_missing_command():
    assert run("/nonexistent/program").returncode == 127


def main():
    for test in (test_usage, test_missing_command, test_display_and_status, test_parallel_displays_differ,
                 test_runs_in_turn_share_a_server_until_idle):
        test()
        print(f"{test.__name__}: ok")


if __name__ == "__main__":
    main()
