"""What the scripts that kill the program at random moments share: the seeded delays, the
SHA-256 of a file, an agent tool's text and the slider move that ticks the loaded body, and
the kill itself."""
import hashlib
import os
import random
import time

# Each script kills the program this many times.
KILLS = 10


def seeded_random():
    """The random generator of a script's delays, seeded from CORVANE_E2E_SEED or the clock; the
    seed is printed so a failing run can be repeated."""
    seed = int(os.environ.get("CORVANE_E2E_SEED") or time.time_ns() % 1_000_000_007)
    print(f"seed {seed} (CORVANE_E2E_SEED={seed} repeats these delays)")
    return random.Random(seed)


def digest(path):
    """The SHA-256 of a file, in hex."""
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            sha.update(block)
    return sha.hexdigest()


def text_of(result, tool):
    """The text of an agent tool's answer, which must not be an error."""
    assert not result.is_error, f"{tool} failed: {result.content}"
    return result.text


def move_one_slider(app):
    """Moves one visible slider of the loaded body to an end other than its default: that ticks
    the body, so a deploy builds it (a start begins a new project)."""
    state = app.get_state()
    slider = next(s for s in state["sliders"] if s["max"] > s["min"] and not s["hidden"])
    value = slider["max"] if slider["default"] != slider["max"] else slider["min"]
    assert text_of(app.call("set_sliders", {"values": {slider["id"]: value}}), "set_sliders") == "set 1 sliders"


def kill_program(app):
    """Ends the program with SIGKILL, as a crash or a pulled plug would, and reaps it."""
    app.process.kill()
    app.process.wait(timeout=60)
