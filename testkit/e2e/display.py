"""A private X server for one test: Xvfb on a display number it picks itself (-displayfd: the
server takes the first free display under its own lock, so parallel tests never race for one,
as `xvfb-run -a` does), with the openbox window manager on it, so minimise, maximise and
restore act as on a desktop."""
import os
import select
import shutil
import subprocess
import time

from .proc import StreamTail

SCREEN = "1920x1080x24"  # wider than the 1400-point main window; Xvfb's default is 1280x1024
START_TIMEOUT = 30.0

# The Debian package that brings each program.
PACKAGES = {"Xvfb": "xvfb", "openbox": "openbox"}


class HarnessError(AssertionError):
    """The harness cannot set up what a test needs (a missing tool, a program that did not
    start). An AssertionError, so it fails the test and is never taken for a skip."""


def require_program(name):
    """The full path of `name`, or a HarnessError naming the Debian package to install."""
    path = shutil.which(name)
    if path is None:
        raise HarnessError(f"{name} is not installed: the end-to-end tests need the Debian package "
                           f"`{PACKAGES.get(name, name)}` (bash scripts/setup.sh installs it)")
    return path


class XServer:
    """Xvfb with openbox, started by the constructor and stopped by close(). `display` is the
    DISPLAY value (":N")."""

    def __init__(self, folder, env, screen=SCREEN):
        xvfb = require_program("Xvfb")
        openbox = require_program("openbox")
        self.xvfb = self.openbox = None
        self.display = None
        try:
            self._start_xvfb(xvfb, screen)
            self._start_openbox(openbox, folder, env)
        except BaseException:
            self.close()
            raise

    def _start_xvfb(self, xvfb, screen):
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                [xvfb, "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE, text=True)
            os.close(write_end)
            write_end = None
            self.xvfb_err = StreamTail(self.xvfb.stderr, "Xvfb")
            # Xvfb writes the display number and a line feed once it accepts connections
            number, deadline = b"", time.monotonic() + START_TIMEOUT
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                ready, _, _ = select.select([read_end], [], [], max(left, 0))
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    self.xvfb_err.join()
                    raise HarnessError(f"Xvfb did not report a display within {START_TIMEOUT:g} s "
                                       f"(exit status {self.xvfb.poll()}):\n{self.xvfb_err.text()}")
                number += chunk
            self.display = ":" + number.decode().strip()
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def _start_openbox(self, openbox, folder, env):
        # openbox runs its --startup command once it manages the screen; the command is split
        # into words by openbox itself, no shell involved
        marker = os.path.join(folder, "openbox-started")
        self.openbox = subprocess.Popen(
            [openbox, "--sm-disable", "--startup", f"touch {marker}"],
            env={**env, "DISPLAY": self.display}, cwd=folder,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.openbox_err = StreamTail(self.openbox.stderr, "openbox")
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(marker):
            if self.openbox.poll() is not None:
                self.openbox_err.join()
                raise HarnessError(f"openbox ended at start (exit status {self.openbox.returncode}):\n"
                                   f"{self.openbox_err.text()}")
            if time.monotonic() > deadline:
                raise HarnessError(f"openbox did not take the screen within {START_TIMEOUT:g} s:\n"
                                   f"{self.openbox_err.text()}")
            time.sleep(0.02)

    def close(self):
        """Stops openbox, then Xvfb."""
        for process in (self.openbox, self.xvfb):
            if process is None or process.poll() is not None:
                continue
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.openbox = self.xvfb = None
