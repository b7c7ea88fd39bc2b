#!/usr/bin/env python3
"""The grey reference head, end to end: corvane on the sample game with the WolvenKit stand-in
and debug logging, one program start per case, the cases sharing one cache.

1. Female V loads by herself; the head is fitted onto her neck ("head stand-in: neck at ...",
   target tavrel::head) and the main window's screenshot shows the darker, bluer grey head on
   top of the lighter body, centred over it.
   Her nipple overlay is bound on its own worker and finds the painted nipples on her skin
   ("nipple overlay {}: painted nipples at ...", target tavrel::nipple_preview).
2. A second start takes the head and the overlay from the cache: the stand-in runs nothing
   for them.
3. On a copy of the game without the heads' archive (the cached head removed) the load fails
   with the warning "head stand-in: ..." and the screenshot shows no head."""
import glob
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

HEAD_FIT = re.compile(r"^head stand-in: neck at \(-?\d[^,]*, -?\d[^,]*, \d[^)]*\) r \d+\.\d{3}, "
                      r"head base r \d+\.\d{3}: scale \d+\.\d\d, neck flare \d+\.\d\d$")
HEAD_FAILED = re.compile(r"^head stand-in: (?!neck at )")
HEAD_ARCHIVE = "archive/pc/content/basegame_4_heads.archive"
HEAD_MESH = "h0_000_pwa_c__basehead"
OVERLAY_PAINTED = re.compile(r"^nipple overlay .+: painted nipples at .+$")
OVERLAY_MESH = "i0_000_pwa_base__nipple"


# [SECTION] log and stand-in

def head_runs(app, mesh=HEAD_MESH):
    """The stand-in's runs that touched the head mesh (or another mesh)."""
    return [c for c in app.wolvenkit_calls() if any(mesh in str(a) for a in c["args"])]


def start_and_load(app):
    """Starts the program (unless running); returns the index of its first log record once the
    start body is loaded and no task is busy."""
    first = len(app.log_records()) if not app.running() else 0
    if not app.running():
        app.start()
    e2e.wait_loaded(app)
    return first


# [SECTION] the picture

def figure_box(shot):
    """The part of the preview where the figure stands: the preview found across a row in the
    upper part of the pane (below the header and the selector row) and down its left edge,
    without its outer quarters and the head-up texts along its top and bottom."""
    left, top, right, bottom = e2e.preview_box(shot, row=shot.height // 4, column_inset=4)
    width = right - left
    return left + width // 4, top + 60, right - width // 4, bottom - 60


def classify(shot, box):
    """Pixels of the head's darker, bluer grey (blue well above red and green) and of the body's
    lighter, nearly neutral grey inside `box`: two lists of (x, y)."""
    left, top, right, bottom = box
    head, body = [], []
    for y in range(top, bottom, 2):
        for x in range(left, right, 2):
            r, g, b, _ = shot.pixel(x, y)
            if 30 <= r <= 125 and b >= r * 1.2 and g <= r * 1.16 and b >= g * 1.1:
                head.append((x, y))
            elif 70 <= r and b <= r * 1.09 and g <= r * 1.06:
                body.append((x, y))
    return head, body


def mean(values):
    return sum(values) / len(values)


def head_over_body(head, body):
    """The head pixels above the body's topmost pixel (the neck), and that row."""
    body_top = min(y for _, y in body)
    return [(x, y) for x, y in head if y < body_top], body_top


def wait_for_head_picture(app, name, timeout=120.0):
    """Screenshots until the head's grey shows (it is drawn on a frame after its message)."""
    deadline = time.monotonic() + timeout
    while True:
        shot = app.screenshot(name=name)
        head, body = classify(shot, figure_box(shot))
        if (body and len(head_over_body(head, body)[0]) > 200) or time.monotonic() > deadline:
            return head, body
        time.sleep(0.5)


def check_head_on_neck(head, body):
    assert len(body) > 1000, f"no body in the picture ({len(body)} pixels)"
    above, body_top = head_over_body(head, body)
    print(f"head pixels: {len(above)} above the neck at y {body_top}, {len(head)} in all; body pixels: {len(body)}")
    assert len(above) > 200, f"no head over the body ({len(above)} of {len(head)} head pixels above y {body_top})"
    assert len(above) * 10 >= len(head) * 6, f"the head's grey lies mostly elsewhere ({len(above)} of {len(head)})"
    neck_x = mean([x for x, y in body if y < body_top + 20])
    head_x = mean([x for x, _ in above])
    assert abs(head_x - neck_x) < 15, f"the head is centred at x {head_x:.0f}, the neck at {neck_x:.0f}"
    head_bottom = max(y for _, y in above)
    assert body_top - head_bottom < 12, f"the head ends at y {head_bottom}, the neck begins at {body_top}"


# [SECTION] the cases

def main():
    # a cold cache: the head's extraction and its runs are checked
    app = e2e.Corvane(game=e2e.sample_game(), wolvenkit=True, warm=False, settings={"debug_logging": True})
    games = tempfile.mkdtemp(prefix="corvane-head-game-")
    try:
        with app:
            # 1. the cold start: the head fitted and drawn on the neck
            first = start_and_load(app)
            fit = app.wait_for_log(HEAD_FIT, 300.0, start=first)
            assert fit["level"] == "DEBUG" and fit["target"] == "tavrel::head", fit
            assert head_runs(app), "the stand-in ran nothing for the head"
            head, body = wait_for_head_picture(app, "head")
            print("head screenshot:", os.path.join(e2e.screens_dir(), "head.png"))
            check_head_on_neck(head, body)
            assert not app.records_since(first, HEAD_FAILED), app.records_since(first, HEAD_FAILED)
            painted = app.wait_for_log(OVERLAY_PAINTED, 300.0, start=first)
            assert painted["level"] == "DEBUG" and painted["target"] == "tavrel::nipple_preview", painted
            assert head_runs(app, OVERLAY_MESH), "the stand-in ran nothing for the nipple overlay"
            assert app.stop() == 0

            # 2. the head and the overlay come from the cache
            runs = len(head_runs(app))
            overlay_runs = len(head_runs(app, OVERLAY_MESH))
            first = start_and_load(app)
            app.wait_for_log(HEAD_FIT, 300.0, start=first)
            app.wait_for_log(OVERLAY_PAINTED, 300.0, start=first)
            assert len(head_runs(app)) == runs, head_runs(app)[runs:]
            assert len(head_runs(app, OVERLAY_MESH)) == overlay_runs, head_runs(app, OVERLAY_MESH)[overlay_runs:]
            assert app.stop() == 0

            # 3. a game without the heads: a warning, and no head drawn
            game = os.path.join(games, "game")
            e2e.private_game(game)
            os.remove(os.path.join(game, HEAD_ARCHIVE))
            cached = glob.glob(os.path.join(app.data_home, "tavrel", "cache", "**", f"*{HEAD_MESH}*"), recursive=True)
            assert cached, "no cached head to remove"
            for path in cached:
                if os.path.isdir(path):
                    shutil.rmtree(path)
                elif os.path.exists(path):
                    os.remove(path)
            app.env["CP2077_GAME_DIR"] = game
            first = start_and_load(app)
            failed = app.wait_for_log(HEAD_FAILED, 300.0, start=first)
            assert failed["level"] == "WARN", failed
            assert not app.records_since(first, HEAD_FIT)
            shot = app.screenshot(name="no_head")
            print("no-head screenshot:", os.path.join(e2e.screens_dir(), "no_head.png"))
            bare_head, bare_body = classify(shot, figure_box(shot))
            assert len(bare_body) > 1000, f"no body in the picture ({len(bare_body)} pixels)"
            bare_above, _ = head_over_body(bare_head, bare_body)
            assert len(bare_above) < 20, f"{len(bare_above)} head pixels over the neck without a head"
            assert app.stop() == 0
    finally:
        shutil.rmtree(games, ignore_errors=True)
    print("reference head end to end: ok")


if __name__ == "__main__":
    main()
