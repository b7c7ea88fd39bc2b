#!/usr/bin/env python3
"""The walk's load, end to end: corvane on the sample game with the WolvenKit stand-in, four
starts of one instance sharing its cache.

1. Female V loads with her arms joined ("joined arms {} to {} (...)") and the game's walk
   arrives ("walk: the game's walk_0 from ...").
2. A second start loads the walk from the cache: the stand-in runs nothing for it.
3. With TVL_BUILTIN_WALK=1 no walk load runs; the built-in walk plays with its note.
4. On a copy of the game without the animation archive (the cached walk removed) the load fails
   and the warning "walk: ...; the built-in walk plays instead" is logged."""
import glob
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

JOINED = re.compile(r"^joined arms \S+a0_000_pwa_base_hq__full\.mesh to \S+t0_000_pwa_base__full\.mesh "
                    r"\(\d+ arm vertices on the arm holes\)$")
GAME_WALK = re.compile(r"^walk: the game's walk_0 from \S+\.anims \(\d+\.\d\d s loop, \d+ of 23 drivers\)$")
WALK_LOAD = re.compile(r"^walk: (Extracting|Exporting) the walk animation")
BUILTIN = re.compile(r"^walk: (.+); the built-in walk plays instead$", re.DOTALL)
ANIMATION_ARCHIVE = "archive/pc/content/basegame_4_animation.archive"


def walk_runs(app):
    """The stand-in's runs that touched a walk animation."""
    return [c for c in app.wolvenkit_calls() if any(".anims" in str(a) for a in c["args"])]


def start_and_load(app):
    """Starts the program; returns the index of its first log record once the body is loaded."""
    first = len(app.log_records())
    app.start()
    e2e.wait_loaded(app)
    return first


def main():
    # a cold cache: the walk's extraction and its runs are checked
    app = e2e.Corvane(game=e2e.sample_game(), wolvenkit=True, warm=False)
    games = tempfile.mkdtemp(prefix="corvane-walk-game-")
    try:
        with app:
            # 1. the cold start: arms joined, the game's walk loaded
            first = 0
            e2e.wait_loaded(app)
            joined = app.wait_for_log(JOINED, 300.0, start=first)
            assert joined["target"] == "tavrel::app::skin", joined
            walk = app.wait_for_log(GAME_WALK, 300.0, start=first)
            assert walk["level"] == "INFO" and walk["target"] == "tavrel::app::physics", walk
            assert app.records_since(first, WALK_LOAD), "the cold walk load logged no progress"
            assert walk_runs(app), "the stand-in ran nothing for the walk"
            assert app.stop() == 0

            # 2. the walk comes from the cache
            runs = len(walk_runs(app))
            first = start_and_load(app)
            app.wait_for_log(GAME_WALK, 300.0, start=first)
            assert len(walk_runs(app)) == runs, walk_runs(app)[runs:]
            assert app.stop() == 0

            # 3. TVL_BUILTIN_WALK: no walk load at all
            app.env["TVL_BUILTIN_WALK"] = "1"
            first = start_and_load(app)
            note = app.wait_for_log(BUILTIN, 300.0, start=first)
            assert note["message"] == "walk: TVL_BUILTIN_WALK is set; the built-in walk plays instead", note
            assert note["level"] == "WARN", note
            time.sleep(1.0)
            assert not app.records_since(first, GAME_WALK) and not app.records_since(first, WALK_LOAD)
            assert app.stop() == 0
            del app.env["TVL_BUILTIN_WALK"]

            # 4. a game without its animation archive: the built-in walk plays, with the reason
            game = os.path.join(games, "game")
            e2e.private_game(game)
            os.remove(os.path.join(game, ANIMATION_ARCHIVE))
            cached = glob.glob(os.path.join(app.data_home, "tavrel", "cache", "**", "*.anims*"), recursive=True)
            assert cached, "no cached walk to remove"
            for path in cached:
                os.remove(path)
            app.env["CP2077_GAME_DIR"] = game
            first = start_and_load(app)
            failed = app.wait_for_log(BUILTIN, 300.0, start=first)
            assert failed["level"] == "WARN" and failed["target"] == "tavrel::app::physics", failed
            assert "TVL_BUILTIN_WALK" not in failed["message"], failed
            assert not app.records_since(first, GAME_WALK)
            assert app.stop() == 0
    finally:
        shutil.rmtree(games, ignore_errors=True)
    print("walk end to end: ok")


if __name__ == "__main__":
    main()
