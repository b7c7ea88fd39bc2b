"""A private X server for one test: Xvfb on a display number it picks itself (-displayfd: the
server takes the first free display under its own lock, so parallel tests never race for one,
as `xvfb-run -a` does), with the openbox window manager on it, so minimise, maximise and
restore act as on a desktop."""
import os
import select
import shutil
import struct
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
        # Xvfb keeps its screen in this folder as an XWD file (Xvfb_screen0), for whole-screen
        # captures of native windows no program of ours can read back
        self.fb_dir = os.path.join(folder, "xvfb-fb")
        os.makedirs(self.fb_dir, exist_ok=True)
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
                [xvfb, "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp",
                 "-fbdir", self.fb_dir],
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

    def capture_screen(self):
        """The whole screen as it is now: (width, height, rows) with one bytes object of
        width x 4 RGBA bytes per row, top row first, read from Xvfb's frame-buffer file."""
        with open(os.path.join(self.fb_dir, "Xvfb_screen0"), "rb") as f:
            data = f.read()
        return decode_xwd(data)

    def close(self):
        """Stops openbox and Xvfb: both are asked to end at once (openbox first), then each is
        waited for, and killed when it has not ended within 5 s."""
        running = [process for process in (self.openbox, self.xvfb)
                   if process is not None and process.poll() is None]
        for process in running:
            process.terminate()
        for process in running:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.openbox = self.xvfb = None


def _mask_shift(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift, mask


def decode_xwd(data):
    """An X window dump of 24- or 32-bit true-colour pixels (what Xvfb's -fbdir file holds) as
    (width, height, rows of RGBA bytes)."""
    if len(data) < 100:
        raise HarnessError("the X screen dump is shorter than its header")
    fields = struct.unpack(">25I", data[:100])
    header_size, version, width, height = fields[0], fields[1], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask, ncolors = fields[14], fields[15], fields[16], fields[19]
    if version != 7 or bits_per_pixel != 32:
        raise HarnessError(f"an X screen dump of version {version} with {bits_per_pixel}-bit pixels "
                           "cannot be read (version 7, 32-bit pixels expected)")
    offset = header_size + ncolors * 12
    if len(data) < offset + bytes_per_line * height:
        raise HarnessError("the X screen dump ends before its last row")
    if (byte_order, red_mask, green_mask, blue_mask) == (0, 0xFF0000, 0xFF00, 0xFF):
        # the usual layout, bytes B G R X: swapped by slices, a whole row at a time
        rows = []
        for y in range(height):
            start = offset + y * bytes_per_line
            src = data[start:start + width * 4]
            row = bytearray(width * 4)
            row[0::4], row[1::4], row[2::4] = src[2::4], src[1::4], src[0::4]
            row[3::4] = b"\xff" * width
            rows.append(bytes(row))
        return width, height, rows
    order = "<" if byte_order == 0 else ">"
    shifts = [_mask_shift(mask) for mask in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        start = offset + y * bytes_per_line
        pixels = struct.unpack_from(f"{order}{width}I", data, start)
        row = bytearray(width * 4)
        for x, pixel in enumerate(pixels):
            for c, (shift, mask) in enumerate(shifts):
                row[4 * x + c] = ((pixel >> shift) & mask) * 255 // mask if mask else 0
            row[4 * x + 3] = 255
        rows.append(bytes(row))
    return width, height, rows
