"""corvane-app-host (testkit/app_host) through the control channel: the program's own App on
the instance's X server, on a game folder and the WolvenKit stand-in, with the parts of the
main window its layout does not place yet drawn in a test window over the side panel."""
import os
import time

from .corvane import Corvane, seed_warm_cache, settings_toml
from .gallery import Gallery

PROGRAM = "testkit/app_host/corvane-app-host"
SETTLE_TIMEOUT = 300.0
TOOLTIP_DELAY = 0.5  # gui/tooltips.h kTooltipDelaySeconds


class AppHost(Gallery):
    """The host program on `game` with a private copy of the stand-in (its control file and call
    log in this instance's folder); `configs` (a folder or a list of slider-set files, such as
    sample_slider_sets()) are copied where the program loads slider sets from first, as
    Corvane's; `settings` adds settings keys, `log_filter` sets TVL_LOG. With `game` None the
    environment names no game folder, and with `link_cli` false no CLI (the stand-in's copy is
    still made, for a test that links it itself). `warm` is Corvane's: the cache starts warm
    on the shared sample games unless it is False, and on an unchanged private copy when True."""

    def __init__(self, game, *, name="app_host", program=PROGRAM, configs=None, settings=None, log_filter=None,
                 env=None, link_cli=True, warm=None):
        super().__init__(name=name, program=program, env=env)
        values = {"check_updates_on_start": False, "mcp_on_start": False}
        values.update(settings or {})
        self.settings_path = os.path.join(self._folder("settings"), "settings.toml")
        with open(self.settings_path, "w", encoding="utf-8") as f:
            f.write(settings_toml(values))
        os.chmod(self.settings_path, 0o600)
        self.wolvenkit_dir = self._folder("wolvenkit")
        self._copy_standin()
        self.env["TVL_SETTINGS"] = self.settings_path
        if game is not None:
            self.env["CP2077_GAME_DIR"] = str(game)
        if link_cli:
            self.env["WOLVENKIT_CLI"] = self.wolvenkit_exe
        if log_filter is not None:
            self.env["TVL_LOG"] = log_filter
        if configs is not None:
            self.add_slider_sets(configs)
        self.warm = seed_warm_cache(self, game, warm)

    # the stand-in's folder, control file and call log, as corvane's own instances keep them
    wolvenkit_exe = Corvane.wolvenkit_exe
    _copy_standin = Corvane._copy_standin
    write_wolvenkit_control = Corvane.write_wolvenkit_control
    hold_wolvenkit = Corvane.hold_wolvenkit
    release_wolvenkit = Corvane.release_wolvenkit
    wolvenkit_calls = Corvane.wolvenkit_calls
    configs_dir = Corvane.configs_dir
    add_slider_sets = Corvane.add_slider_sets

    def get_state(self):
        """The agents' whole state snapshot."""
        return self.call("get_state")["state"]

    def tool(self, name, **arguments):
        """Runs an agent tool; returns (is_error, the first content item's text)."""
        answer = self.call("tool", name=name, arguments=arguments)
        content = answer["content"]
        return answer["is_error"], content[0].get("text") if content else None

    def wait_state(self, predicate, what, timeout=SETTLE_TIMEOUT):
        """Polls the host's `state` (a few frames apart) until `predicate` holds; returns it."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            if predicate(state):
                return state
            if time.monotonic() > deadline:
                raise AssertionError(f"no {what} within {timeout:g} s: {state}")
            # paced by the host's own frames, not by the clock
            self.call("frames", count=3)

    def wait_idle(self, timeout=SETTLE_TIMEOUT):
        """Waits until no task is busy in two states of different frames (a task the last
        command leads to may start on the next frame); returns the later state."""
        deadline = time.monotonic() + timeout
        idle_frame = None
        while True:
            state = self.state()
            if state["busy"] is None:
                if idle_frame is not None and state["frames"] != idle_frame:
                    return state
                idle_frame = state["frames"]
            else:
                idle_frame = None
            if time.monotonic() > deadline:
                raise AssertionError(f"still busy after {timeout:g} s: {state}")
            # paced by the host's own frames, not by the clock
            self.call("frames", count=3)

    def rows(self, window="main"):
        """The window's widget rows."""
        return self.widgets(window)["widgets"]["rows"]

    def rows_labelled(self, label, role=None, window="main"):
        """The rows of `window` with this label in any letter case (buttons show theirs
        upper-cased) and, when given, this role."""
        return [r for r in self.rows(window)
                if r["label"] is not None and r["label"].lower() == label.lower() and (role is None or r["role"] == role)]

    def row(self, label, role=None, window="main"):
        """The one row of `window` with this label (any letter case) and role."""
        rows = self.rows_labelled(label, role, window)
        assert len(rows) == 1, f"{len(rows)} rows labelled {label!r} ({role}) in {window}: {[r['label'] for r in self.rows(window)]}"
        return rows[0]

    def away(self, window="main"):
        """Moves the pointer off every widget, so no hover text covers a screenshot."""
        self.call("move", window=window, x=4, y=4)
        self.call("frames", count=2, window=window)

    def labels(self, window="main"):
        """The texts of the window's label rows, in reading order."""
        return [r["value"] for r in self.rows(window) if r["role"] == "label" and r["value"] is not None]

    def hover(self, window, row, frames=4):
        """Moves the pointer to the centre of `row` and lets a few frames pass, so its hover
        text shows; returns the window's labels then. A hover text waits for the pointer to
        rest TOOLTIP_DELAY seconds: when the frames pass sooner, the host waits out the rest
        and draws two more."""
        x, y = row["center"]
        moved = time.monotonic()
        self.call("move", window=window, x=x, y=y)
        self.call("frames", count=frames, window=window)
        rest = TOOLTIP_DELAY + 0.2 - (time.monotonic() - moved)
        if rest > 0:
            time.sleep(rest)
            self.call("frames", count=2, window=window)
        return self.labels(window)

    def click(self, window, row):
        """Clicks the centre of `row` as a user's pointer would."""
        x, y = row["center"]
        self.call("click", window=window, x=x, y=y)


def pane_settled(state, open_):
    """Whether the host's summary shows the Build pane open (or closed) and its slide ended."""
    return state["pane"]["open"] == open_ and state["pane"]["progress"] >= 1.0


def near(colour, target, tolerance=40):
    """Whether a pixel's colour lies within `tolerance` of `target` in each channel."""
    return all(abs(a - b) <= tolerance for a, b in zip(colour[:3], target))


def yellowish(shot, box, step=2):
    """The share of the box's pixels (every step-th in both directions) in the build banner's
    yellow over the dark preview, however dim it flickers: red and green well above blue."""
    x0, y0, x1, y1 = box
    pixels = [shot.pixel(x, y) for y in range(y0, y1, step) for x in range(x0, x1, step)]
    return sum(1 for r, g, b, _ in pixels if r > 30 and g > 30 and b < 0.6 * min(r, g)) / max(len(pixels), 1)


def band_box(box):
    """The middle third of the preview box: where the build banner's band lies."""
    x0, y0, x1, y1 = box
    third = (y1 - y0) // 3
    return x0, y0 + third, x1, y1 - third
