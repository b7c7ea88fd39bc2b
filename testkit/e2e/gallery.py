"""A test host program driven over the control channel (the GUI gallery, and the host
programs of later tests): started on the instance's X server, ready once it says so."""
import os

from .control import ControlChannel
from .instance import Instance, built, screens_dir
from .png import decode_png


class Gallery(Instance):
    """corvane-gui-gallery (or another host program speaking the same channel, given as
    `program`: an absolute path or one relative to the build tree) with its control channel."""

    def __init__(self, name="gallery", program="testkit/gui_gallery/corvane-gui-gallery", args=(), env=None):
        super().__init__(name, env)
        self.program = program
        self.args = tuple(args)
        self.control = None
        self.samples = None

    def start(self):
        program = self.program if os.path.isabs(self.program) else built(self.program)
        self.launch([program, *self.args], stdin=True, stdout=True)
        self.control = ControlChannel(self.process.stdin, self.stdout, self.name)
        ready = self.control.wait(lambda m: m.get("ready"))
        self.samples = ready.get("samples")

    def call(self, cmd, **args):
        return self.control.call(cmd, **args)

    def widgets(self, window):
        """The `widgets` answer: the window's widget rows and geometry."""
        return self.call("widgets", window=window)

    def find(self, window, label, role=None):
        """The one widget row of `window` with this label (and role); fails unless exactly one."""
        rows = [r for r in self.widgets(window)["widgets"]["rows"]
                if r["label"] == label and (role is None or r["role"] == role)]
        assert len(rows) == 1, f"{len(rows)} widgets labelled {label!r} ({role}) in {window}"
        return rows[0]

    def state(self):
        """The `state` answer: the program's own values."""
        return self.call("state")["state"]

    def screenshot(self, window, name, pixels=True):
        """The window's next frame as PNG in <build>/e2e-screens/<script>/<name>.png; returns
        the control answer and the decoded Png (without its rows unless `pixels`)."""
        path = os.path.join(screens_dir(), f"{name}.png")
        answer = self.call("screenshot", window=window, path=path)
        return answer, decode_png(path, pixels=pixels)

    def quit(self):
        """The quit command; returns the exit status."""
        self.call("quit")
        return self.wait_exit()
