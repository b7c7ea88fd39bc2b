#!/usr/bin/env python3
"""Body imports that cannot finish, end to end: corvane on the sample game with the WolvenKit
stand-in, over the import sources of corvane-sample-game (written outside the game).

- import_body of a pipe named like a body mesh answers "... is not a regular file" at once and
  runs nothing; the program stays responsive (it never opens the pipe);
- importing a sparse 32 GiB body mesh fails with the 256 MiB limit for body meshes in its
  status, copies nothing and leaves no folder under imported/;
- kill -9 at ten random moments of an import (the stand-in's export made slow, so the moments
  fall inside it): after each next start, no staging folder and no folder without a record is
  left under imported/, and a last import of the same body gets the first free folder name (the
  plain one unless a kill on a busy machine came after an import had finished and been recorded,
  which keeps that body)."""
import os
import random
import signal
import sys
import tempfile
import shutil
import subprocess
import time
import tomllib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

# testkit/lib/sample_import_sources.h
MY_BODY_MESH = "MyBody/base/characters/common/player_base_bodies/player_female_average/t0_000_pwa_base__full.mesh"
LOCK_NAME = ".import.lock"
EXPORT_SLEEP_MS = 3000
KILLS = 10


def imported_dir(app):
    return os.path.join(app.data_home, "tavrel", "cache", "imported")


def records(app):
    with open(app.settings_path, "rb") as f:
        return tomllib.load(f).get("imported_bodies", [])


def exports(app):
    """How many exports the stand-in has begun so far."""
    return sum(1 for call in app.wolvenkit_calls() if "export" in call["args"])


def check_imported_folder(app, when):
    """Under imported/: the lock file and the recorded bodies' folders, nothing else."""
    folder = imported_dir(app)
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    recorded = sorted(os.path.basename(r["root"]) for r in records(app))
    assert [n for n in names if n != LOCK_NAME] == recorded, (when, names, recorded)


def wait_not_busy(app, timeout=300.0):
    deadline = time.monotonic() + timeout
    while True:
        state = app.get_state()
        if state["busy"] is None:
            return state
        assert time.monotonic() < deadline, f"still busy: {state['busy']!r}"
        # each get_state is answered by one of the program's frames: the poll paces itself


def main():
    game = e2e.sample_game()
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-import-faults-")
    try:
        sources = os.path.join(scratch, "sources")
        subprocess.run([e2e.built("testkit/samplegame/corvane-sample-game"), "--import-sources", sources],
                       check=True, capture_output=True)
        # a cold cache: extraction faults are under test
        app = e2e.Corvane(game=game, wolvenkit=True, warm=False, settings={"on_start": "nothing"})
        with app:
            run(app, sources, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run(app, sources, scratch):
    wait_not_busy(app)

    # a pipe named like a body mesh: refused unopened, at once
    fifo = os.path.join(scratch, "pipe", "t0_000_pwa_base__full.mesh")
    os.makedirs(os.path.dirname(fifo))
    os.mkfifo(fifo)
    calls_before = len(app.wolvenkit_calls())
    started = time.monotonic()
    result = app.call("import_body", {"path": fifo, "import": True})
    assert f"unsupported: {fifo} is not a regular file" in result.text, result.text
    state = wait_not_busy(app, timeout=30.0)
    print(f"[ measured ] the pipe's import ended in {time.monotonic() - started:.2f} s")
    assert len(app.wolvenkit_calls()) == calls_before
    check_imported_folder(app, "after the pipe")

    # a sparse 32 GiB body mesh: refused by its size, nothing copied
    sparse = os.path.join(scratch, "sparse", "t0_000_pwa_base__full.mesh")
    os.makedirs(os.path.dirname(sparse))
    with open(sparse, "wb") as f:
        f.truncate(32 << 30)
    result = app.call("import_body", {"path": sparse, "import": True})
    assert not result.is_error, result.text
    state = wait_not_busy(app)
    assert state["status"]["kind"] == "error", state["status"]
    assert f"{sparse} is larger than the 256 MiB limit for body meshes" in state["status"]["message"], state["status"]
    check_imported_folder(app, "after the sparse mesh")

    # kill -9 during imports, then start again
    mesh = os.path.join(sources, MY_BODY_MESH)
    app.write_wolvenkit_control({"rules": [{"command": "export", "sleep_ms": EXPORT_SLEEP_MS}]})
    rng = random.Random(os.environ.get("CORVANE_E2E_SEED") or None)
    caught_staging = 0  # kills that left a half-made body behind for the next start
    for kill in range(KILLS):
        exports_before = exports(app)
        result = app.call("import_body", {"path": mesh, "import": True})
        called = time.monotonic()
        assert not result.is_error, result.text
        assert app.get_state()["busy"] is not None, "the import did not start"
        if kill % 2:
            # a moment inside the import: its export alone takes EXPORT_SLEEP_MS (counted from
            # the call, so a slow get_state does not push the kill past it)
            moment = rng.uniform(0.0, EXPORT_SLEEP_MS / 1000.0 * 0.8)
            time.sleep(max(0.0, moment - (time.monotonic() - called)))
        else:
            # every other kill lands inside the export, however slow the machine: the half-made
            # body is on disk by then
            deadline = time.monotonic() + 120.0
            while exports(app) == exports_before:
                assert time.monotonic() < deadline, "the import's export did not start"
                time.sleep(0.02)
            time.sleep(rng.uniform(0.0, EXPORT_SLEEP_MS / 1000.0 * 0.5))
        app.process.send_signal(signal.SIGKILL)
        app.process.wait()
        if any(n.startswith(".staging-") for n in os.listdir(imported_dir(app))):
            caught_staging += 1
        app.start()
        check_imported_folder(app, f"after kill {kill + 1}")
    print(f"[ measured ] {caught_staging} of {KILLS} kills left a staging folder, each cleared at the next start")
    assert caught_staging >= KILLS // 2, caught_staging
    os.remove(os.path.join(app.wolvenkit_dir, "wolvenkit-control.json"))
    # imports a kill came too late for: finished and recorded, so rightly kept
    finished = [os.path.basename(r["root"]) for r in records(app)]
    print(f"[ measured ] {len(finished)} of {KILLS} imports finished before their kill")
    name, suffix = "MyBody", 2
    while name in finished:
        name, suffix = f"MyBody_{suffix}", suffix + 1

    # the same body now imports into the first free folder name: the plain one unless kept above
    result = app.call("import_body", {"path": mesh, "import": True})
    assert not result.is_error, result.text
    state = wait_not_busy(app)
    # the garment listing the loaded body starts may have put its own text on the status line since
    app.wait_for_log(r"^Imported MyBody$", timeout=60)
    assert state["status"]["kind"] == "info", state["status"]
    assert [os.path.basename(r["root"]) for r in records(app)] == finished + [name], records(app)
    check_imported_folder(app, "after the last import")


if __name__ == "__main__":
    main()
