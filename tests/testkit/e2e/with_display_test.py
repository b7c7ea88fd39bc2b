#!/usr/bin/env python3
"""The display wrapper the GL tests run under: the command sees a private display of its own
(two at once get two), its exit status comes back, and a missing command fails."""
import os
import subprocess
import sys
import threading

SOURCE = os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "..")
WRAPPER = os.path.join(SOURCE, "testkit", "e2e", "with_display.py")


def run(*command):
    return subprocess.run([sys.executable, WRAPPER, *command], capture_output=True, text=True, timeout=120)


def test_display_and_status():
    shown = run(sys.executable, "-c", "import os, sys; print(os.environ['DISPLAY']); sys.exit(3)")
    assert shown.returncode == 3, shown
    assert shown.stdout.strip().startswith(":"), shown.stdout


def test_parallel_displays_differ():
    results = [None, None]

    def one(slot):
        results[slot] = run(sys.executable, "-c", "import os, time; time.sleep(1.0); print(os.environ['DISPLAY'])")

    threads = [threading.Thread(target=one, args=(slot,)) for slot in (0, 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    displays = [result.stdout.strip() for result in results]
    assert all(result.returncode == 0 for result in results), results
    assert displays[0] != displays[1], displays


def test_usage():
    assert run().returncode == 2


def test_missing_command():
    assert run("/nonexistent/program").returncode == 127


def main():
    for test in (test_usage, test_missing_command, test_display_and_status, test_parallel_displays_differ):
        test()
        print(f"{test.__name__}: ok")


if __name__ == "__main__":
    main()
