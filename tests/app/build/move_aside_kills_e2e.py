#!/usr/bin/env python3
"""Move Aside killed at random moments, end to end: the real corvane on a private copy of the
sample game with its mods in the way and the WolvenKit stand-in, driven over MCP, MOVE ASIDE
pressed with the X server's own pointer (the button stays the user's).

The game lies on another file system than the program's data folder where one is at hand
(/dev/shm), so each file leaves the game by a copy that is checked before the original goes:
the move then takes long enough for a kill to land in its middle. Otherwise files move by
rename, and the kills land mostly before or after it.

- A first move, not killed, is timed from the button's release to its log line; RESTORE in
  Settings > Advanced puts every file back.
- Then 10 times: the deploy check stops at "Before deploying", MOVE ASIDE is released, and the
  program is killed with SIGKILL after a random delay within 1.3 times the timed move. Started
  again, every file the game held is in the game folder with its bytes, or named by the
  restore.json of a restore point the program lists (get_state deploy_check.moved_mods) at a
  backup file with its bytes; nothing new is in the game's mod folders. RESTORE on each listed
  point then brings every file back. Both are done while the start body loads (neither waits
  for it; a restore's outcome is read from its log line, which a load's status cannot replace);
  the next deploy check waits for the body.

The delays come from a seeded random generator: the seed is printed (CORVANE_E2E_SEED sets it)."""
import json
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402
from testkit.e2e.kills import KILLS, digest, kill_program, move_one_slider, seeded_random, text_of  # noqa: E402

BUILD_TIMEOUT = 600.0
UI_TIMEOUT = 60.0
# The kills fall within this many times the timed move, so some land after it too.
DELAY_SPAN = 1.3
MOVED_LINE = re.compile(r"^Moved (\d+) file\(s\) to (.+); Settings > Advanced restores them$")
# A RESTORE's status line, done or not.
RESTORE_LINE = re.compile(r"^(Restored \d+ file\(s\) from |Restore: )")
# The folders of the game a Move Aside takes files from.
MOD_FOLDERS = (os.path.join("archive", "pc", "mod"), "mods")


# [SECTION] the game's files

def mod_files(game):
    """Every file below the game's mod folders: {path: SHA-256}."""
    files = {}
    for top in MOD_FOLDERS:
        for folder, _, names in os.walk(os.path.join(game, top)):
            for name in names:
                path = os.path.join(folder, name)
                files[path] = digest(path)
    return files


def game_folder(scratch):
    """Where the private game goes: on /dev/shm when that is another file system than the
    temporary folder (where the program's data folder is), else in `scratch`."""
    shm = "/dev/shm"
    try:
        if os.path.isdir(shm) and os.access(shm, os.W_OK) and os.stat(shm).st_dev != os.stat(scratch).st_dev:
            return tempfile.mkdtemp(prefix="corvane-e2e-move-aside-", dir=shm), True
    except OSError:
        pass
    return os.path.join(scratch, "shared"), False


# [SECTION] driving the program

def wait_state(app, predicate, what, timeout=BUILD_TIMEOUT):
    return e2e.poll_state(app.get_state, predicate, what, timeout)


def conflict_prompt(app):
    """The deploy check run as the Deploy button runs it, stopped at "Before deploying" with
    MOVE ASIDE on the screen."""
    move_one_slider(app)
    answer = text_of(app.call("deploy", {"check": True}), "deploy")
    assert answer.startswith("deploy check started"), answer
    state = wait_state(app, lambda s: s["busy"] is None and s["dialog"] is not None, "the conflict prompt")
    assert state["dialog"]["kind"] == "conflict" and "move_aside" in state["dialog"]["user_only"], state["dialog"]
    # the prompt settles in over a few frames: the button shown in the same place in two looks
    deadline = time.monotonic() + UI_TIMEOUT
    last = None
    while True:
        found = json.loads(text_of(app.call("ui_find", {"label": "MOVE ASIDE", "role": "button", "exact": True}),
                                   "ui_find"))
        rects = [w["rect"] for w in found["widgets"] if w.get("visible")]
        if rects and rects == last:
            return
        assert time.monotonic() < deadline, f"no MOVE ASIDE settled on the screen: {found}"
        last = rects
        wait_frames(app)


def wait_frames(app, frames=3):
    """Polls until `frames` more frames have been drawn: what a click changed has happened."""
    first = app.get_state()["frame"]
    return wait_state(app, lambda s: s["frame"] >= first + frames, f"{frames} frames after {first}", UI_TIMEOUT)


def restore_all(app, game, files):
    """RESTORE pressed in Settings > Advanced for every listed restore point, first to last;
    then every file the game held is back with its bytes. A point that keeps an entry (its file
    was copied into the backup and is still in the game: the kill came between the two) stays
    listed and says so. Returns the number of points restored."""
    listed = app.get_state()["deploy_check"]["moved_mods"]
    if not listed:
        return 0
    text_of(app.call("show_window", {"window": "settings", "tab": "advanced"}), "show_window")
    wait_frames(app)
    kept = restored = 0
    while kept < len(listed):
        point = listed[kept]
        found = json.loads(text_of(app.call("ui_find", {"window": "settings", "label": "RESTORE", "role": "button"}),
                                   "ui_find"))
        assert len(found["widgets"]) == len(listed), (listed, found)
        logged = len(app.log_records())
        report = json.loads(text_of(app.call("ui_click_label", {"window": "settings", "label": "RESTORE",
                                                                "role": "button", "index": kept}), "ui_click_label"))
        assert report["done"] is True, report
        # the restore's status, as the log keeps it (a body loading meanwhile sets its own)
        message = app.wait_for_log(RESTORE_LINE, UI_TIMEOUT, start=logged)["message"]
        state = wait_frames(app)
        if point in state["deploy_check"]["moved_mods"]:
            assert message.startswith("Restore: restored ") and "; still in the way: " in message, message
            kept += 1
        else:
            assert message.startswith("Restored ") and message.endswith(f" file(s) from {point}"), message
            restored += 1
        listed = state["deploy_check"]["moved_mods"]
    text_of(app.call("show_window", {"window": "settings", "open": False}), "show_window")
    have = mod_files(game)
    for path, sha in files.items():
        assert have.get(path) == sha, f"{path} is not back after the restore"
    assert set(have) == set(files), sorted(set(have) - set(files))
    return restored


def check_after_kill(app, game, files):
    """Every file in the game folder with its bytes, or listed for restore at a backup file with
    them; returns (in the game, in a listed backup)."""
    listed = app.get_state()["deploy_check"]["moved_mods"]
    backed_up = {}
    for point in listed:
        with open(os.path.join(point, "restore.json"), encoding="utf-8") as f:
            for entry in json.load(f):
                if os.path.isfile(entry["to"]):
                    backed_up.setdefault(entry["from"], []).append(entry["to"])
    have = mod_files(game)
    assert set(have) <= set(files), f"new files in the game's mod folders: {sorted(set(have) - set(files))}"
    in_game = in_backup = 0
    for path, sha in files.items():
        if have.get(path) == sha:
            in_game += 1
            continue
        assert path not in have, f"{path} is in the game folder with other bytes"
        copies = [to for to in backed_up.get(path, []) if digest(to) == sha]
        assert copies, f"{path} left the game folder and no listed restore point holds it ({listed})"
        in_backup += 1
    return in_game, in_backup


def press_move_aside(app):
    """MOVE ASIDE released by the X server's pointer; returns the moment of the release."""
    app.person_click("MOVE ASIDE", "button", settle=False)
    return time.monotonic()


def timed_move(app, game, files):
    """A whole Move Aside, timed from the release to its log line; RESTORE puts it back."""
    conflict_prompt(app)
    logged = len(app.log_records())
    released = press_move_aside(app)
    record = app.wait_for_log(MOVED_LINE, BUILD_TIMEOUT, start=logged)
    took = time.monotonic() - released
    count, folder = MOVED_LINE.match(record["message"]).groups()
    assert os.path.isfile(os.path.join(folder, "restore.json")), os.listdir(folder)
    gone = [path for path in files if not os.path.exists(path)]
    assert len(gone) == int(count), (count, gone)
    wait_state(app, lambda s: s["busy"] is None and s["dialog"] is not None, "the check run again after the move")
    text_of(app.call("answer_dialog", {"dialog": "conflict", "answer": "cancel"}), "answer_dialog")
    assert restore_all(app, game, files) == 1
    print(f"timed move: {count} file(s) in {took:.3f} s after the release; restored")
    return took


def killed_moves(app, game, files, span, rng):
    for kill in range(1, KILLS + 1):
        e2e.wait_loaded(app, timeout=BUILD_TIMEOUT)
        conflict_prompt(app)
        delay = rng.uniform(0.0, span)
        released = press_move_aside(app)
        time.sleep(max(0.0, released + delay - time.monotonic()))
        kill_program(app)
        app.start()
        # while the start body loads
        in_game, in_backup = check_after_kill(app, game, files)
        restored = restore_all(app, game, files)
        print(f"kill {kill} at {delay:.3f} s: {in_game} file(s) in the game, {in_backup} listed for restore; "
              f"{restored} restore point(s) restored")
    e2e.wait_loaded(app, timeout=BUILD_TIMEOUT)


def main():
    rng = seeded_random()
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-move-aside-kills-")
    where, other_fs = game_folder(scratch)
    try:
        game = e2e.private_game(os.path.join(where, "game"), ep1=True, mods=True, mods_in_the_way=True)
        print(f"game in {game}: " + ("another file system, files move by a checked copy" if other_fs
                                     else "the data folder's file system, files move by rename"))
        files = mod_files(game)
        configs = e2e.sample_slider_sets(mods=True, mods_in_the_way=True)
        # the cache starts as the warm one of the sample game with its mods (the same game without
        # the mods in the way): the program extracts only what those add
        with e2e.Corvane(game=game, wolvenkit=True, configs=configs, warm=e2e.sample_game(mods=True)) as app:
            e2e.wait_loaded(app, timeout=BUILD_TIMEOUT)
            took = timed_move(app, game, files)
            killed_moves(app, game, files, DELAY_SPAN * took, rng)
            assert app.stop() == 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        if other_fs:
            shutil.rmtree(where, ignore_errors=True)
    print("move aside kills e2e: ok")


if __name__ == "__main__":
    main()
