"""Runs one command under a private X server of the harness (Xvfb with openbox, on a display
it picks itself, so parallel tests never share one) and exits with the command's status.
CTest runs the GL test programs through it, for listing their tests as for running them:

    python3 testkit/e2e/with_display.py PROGRAM [ARGS...]

Mesa draws with its software rasteriser (llvmpipe) on that display. A missing Xvfb or
openbox fails with the Debian package to install."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))

from testkit.e2e.display import HarnessError, XServer  # noqa: E402


def main(argv):
    if len(argv) < 2:
        print("usage: with_display.py PROGRAM [ARGS...]", file=sys.stderr)
        return 2
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["GALLIUM_DRIVER"] = "llvmpipe"
    env["SDL_VIDEODRIVER"] = "x11"
    with tempfile.TemporaryDirectory(prefix="gl-display-") as folder:
        try:
            server = XServer(folder, env)
        except HarnessError as error:
            print(error, file=sys.stderr)
            return 1
        try:
            return subprocess.run(argv[1:], env={**env, "DISPLAY": server.display}).returncode
        finally:
            server.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
