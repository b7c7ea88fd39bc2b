#!/usr/bin/env python3
"""End-to-end check of the harness's warm start (testkit/e2e/warm_cache.py) on the real corvane
with the sample game and the WolvenKit stand-in.

- A program on the shared sample game starts with a private copy of the warm cache: every file
  a hard link to the shared cache's. Its start body loads, its garments are listed and an export
  of the moved body is built without a single unbundle or export run of the stand-in: what the
  program would have extracted is all there. The export writes its archive.
- After the program ended, the shared cache still matches its manifest: the program replaced or
  added files in its own copy and wrote into no shared one.
- A program asked for a cold start (warm=False) and one on a private copy with a changed file
  start with an empty cache; asking for the warm cache of that changed copy is refused.

The first two run on the program the agent hardening script starts (tests/app/agent/
agent_hardening_e2e.py, the same game, stand-in and slider sets): check_warm_start before its
own checks, check_shared_cache after it ended, so the manifest also holds after its rescan and
refused writes. This script checks the cold starts, which start no program.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."))
from testkit import e2e  # noqa: E402
from testkit.e2e.kills import move_one_slider, text_of  # noqa: E402
from testkit.e2e.warm_cache import program_cache_folder, shared_warm_cache  # noqa: E402

TIMEOUT = 300.0
FEMALE = "Player body (feminine)"


def cache_files(cache):
    return sorted(os.path.relpath(os.path.join(folder, name), cache)
                  for folder, _, names in os.walk(cache) for name in names)


def extractions(app):
    return [call["args"][:2] for call in app.wolvenkit_calls() if call["args"][:1] in (["unbundle"], ["export"])]


def check_warm_start(app, scratch):
    """The checks of a program on the shared sample game started warm, before anything else
    ran in it: the start body loaded and listed and an export built with no extraction."""
    shared = shared_warm_cache()
    assert app.warm == dict(ep1=True, mods=False, mods_in_the_way=False), app.warm
    cache = program_cache_folder(app.data_home)
    files = cache_files(shared)
    assert files and all(os.path.samefile(os.path.join(shared, f), os.path.join(cache, f)) for f in files)
    state = e2e.wait_loaded(app, FEMALE, TIMEOUT)
    assert state["wardrobe"]["listed"], state["wardrobe"]
    app.wait_cli_quiet()
    assert extractions(app) == [], extractions(app)
    print(f"warm start: {len(files)} cache files linked; {FEMALE} loaded and its garments listed, nothing extracted")

    move_one_slider(app)
    archive = os.path.join(scratch, "warm.archive")
    text_of(app.call("export", {"path": archive}), "export")
    state = app.wait_idle(TIMEOUT)
    assert state["status"]["message"].startswith("Exported "), state["status"]
    assert os.path.getsize(archive) > 0
    app.wait_cli_quiet()
    assert extractions(app) == [], extractions(app)
    runs = sorted({call["args"][0] for call in app.wolvenkit_calls()})
    print(f"warm export: {state['status']['message']!r}, the stand-in ran only {runs}")
    return shared


def check_shared_cache(shared):
    """After the warm program ended: the shared cache still matches its manifest."""
    e2e.warm_cache._checked.clear()
    assert shared_warm_cache() == shared  # the manifest checked again
    print("the shared cache matches its manifest after the program ran")


def check_cold(scratch):
    changed = e2e.private_game(os.path.join(scratch, "game"), changed=["bin/x64/Cyberpunk2077.exe"])
    for game, warm in ((e2e.sample_game(), False), (changed, None)):
        app = e2e.Corvane(game=game, wolvenkit=True, warm=warm)
        try:
            assert app.warm is None and cache_files(program_cache_folder(app.data_home)) == []
        finally:
            app.close()
    try:
        e2e.Corvane(game=changed, wolvenkit=True, warm=True).close()
        raise AssertionError("a warm cache was made up for a changed private game")
    except e2e.HarnessError as error:
        assert "has no warm cache" in str(error), error
    print("cold starts: warm=False and a changed private game start empty; its warm cache is refused")


def main():
    if os.environ.get("CORVANE_E2E_COLD"):
        print("CORVANE_E2E_COLD is set: every program starts cold, nothing to check")
        return
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-warm-start-")
    try:
        check_cold(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("warm start e2e: ok")


if __name__ == "__main__":
    main()
