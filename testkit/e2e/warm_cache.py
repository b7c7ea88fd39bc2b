"""Warm extract caches for the programs under test, made once per build folder and sample game.

A program started with an empty data folder extracts every body it loads and every garment a
build needs from the sample game through the WolvenKit stand-in again: seconds of CLI runs per
load and per build. The first test that asks for the warm cache of a sample game runs the real
corvane once, cold, on the shared game (under a lock, as the games themselves are made): it
loads V's bodies and the average NPC bodies with the sample slider sets, ticks each by
moving a slider and exports one mod of them all, then keeps what that session extracted,
exported and scanned from the game (the cache's extract, garments, garment_ents, mod_garments
and mod_files folders; no work folder) in <build>/e2e-warm-caches/<key>/<game>/cache, with a
manifest of every file's size and time. The key is the start of the SHA-256 of corvane, the
stand-in and the game's generator, so a change to any of them makes a new cache and the caches
of older builds are removed.

Each program instance then gets a private copy of hard links in its own cache folder. The
program never writes a cache file in place (every file reaches the cache through a temporary
renamed over it, and nothing appends), so the shared files never change: the shared files are
read-only and the manifest is checked once per process, which catches a test or program that
wrote into them. A test that checks what a cold start does (the stand-in's calls, the first
run's progress texts, extraction faults, the cache's size and cleaning) asks for no warm cache.
"""
import fcntl
import hashlib
import json
import os
import shutil

from .display import HarnessError
from .instance import build_dir, built

FOLDER = "e2e-warm-caches"
MANIFEST = "manifest"
KEY_DIGITS = 16
# The cache folders a warm cache keeps: what is extracted, exported and scanned from the game.
CACHED_FOLDERS = ("extract", "garments", "garment_ents", "mod_garments", "mod_files")
# The folders of the NPC bodies the filling session loads besides V's.
NPC_FOLDERS = ("woman_average", "man_average")
# The filling session may build every body's garments on a loaded machine.
FILL_TIMEOUT = 900.0

_key = None
_checked = {}


def program_cache_folder(data_home):
    """The cache folder of a program whose XDG_DATA_HOME is `data_home`."""
    return os.path.join(data_home, "tavrel", "cache")


def cache_key():
    """The start of the SHA-256 over the SHA-256s of corvane, the stand-in and the generator."""
    global _key
    if _key is None:
        joined = hashlib.sha256()
        for program in ("corvane", "testkit/wolvenkit/WolvenKit.CLI", "testkit/samplegame/corvane-sample-game"):
            digest = hashlib.sha256()
            with open(built(program), "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
            joined.update(digest.hexdigest().encode())
        _key = joined.hexdigest()[:KEY_DIGITS]
    return _key


def shared_warm_cache(ep1=True, mods=False, mods_in_the_way=False):
    """The shared warm cache folder of the sample game with these options, made on first use;
    HarnessError when the filling session fails or a shared file was changed since."""
    from .corvane import cached_game_name, folder_manifest

    name = cached_game_name(1, ep1, mods, mods_in_the_way)
    key_dir = os.path.join(build_dir(), FOLDER, cache_key())
    folder = os.path.join(key_dir, name)
    if folder in _checked:
        return _checked[folder]
    if not os.path.isdir(folder):
        os.makedirs(key_dir, exist_ok=True)
        with open(os.path.join(key_dir, name + ".lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # released when the file closes
            if not os.path.isdir(folder):
                scratch = folder + ".tmp"
                shutil.rmtree(scratch, ignore_errors=True)
                os.makedirs(scratch)
                _fill(dict(ep1=ep1, mods=mods, mods_in_the_way=mods_in_the_way), scratch)
                cache = os.path.join(scratch, "cache")
                for parent, _dirs, files in os.walk(cache):  # read-only files; the folders stay removable
                    for file in files:
                        os.chmod(os.path.join(parent, file), 0o444)
                with open(os.path.join(scratch, MANIFEST + ".tmp"), "w", encoding="utf-8") as f:
                    f.write(folder_manifest(cache))
                os.replace(os.path.join(scratch, MANIFEST + ".tmp"), os.path.join(scratch, MANIFEST))
                os.rename(scratch, folder)
                for other in os.listdir(os.path.dirname(key_dir)):  # older builds' caches
                    if other != os.path.basename(key_dir):
                        shutil.rmtree(os.path.join(os.path.dirname(key_dir), other), ignore_errors=True)
    cache = os.path.join(folder, "cache")
    try:
        with open(os.path.join(folder, MANIFEST), encoding="utf-8") as f:
            want = f.read()
    except FileNotFoundError:
        want = ""
    if not want or want != folder_manifest(cache):
        raise HarnessError(f"the shared warm cache {folder} was changed since it was made (a test or the program "
                           f"wrote into it instead of a private copy); remove the folder to make it again")
    _checked[folder] = cache
    return cache


def seed_cache(data_home, ep1=True, mods=False, mods_in_the_way=False):
    """Fills the program cache below `data_home` with hard links to the shared warm cache of
    the sample game with these options (a copy where a link cannot be made); returns the number
    of files."""
    shared = shared_warm_cache(ep1, mods, mods_in_the_way)
    target = program_cache_folder(data_home)
    count = 0
    for parent, _dirs, files in os.walk(shared):
        into = os.path.join(target, os.path.relpath(parent, shared))
        os.makedirs(into, mode=0o700, exist_ok=True)
        for file in files:
            source, destination = os.path.join(parent, file), os.path.join(into, file)
            try:
                os.link(source, destination)
            except OSError:
                shutil.copy2(source, destination)
            count += 1
    return count


def _text(result, what):
    if result.is_error:
        raise HarnessError(f"the warm cache's session: {what} failed: {result.text}")
    return result.text


def _parent_folder(depot_path):
    """The name of the folder a depot path's file lies in ("" for none)."""
    parts = depot_path.split("\\")
    return parts[-2] if len(parts) > 1 else ""


def _fill(options, scratch):
    """Runs corvane cold on the shared game: V's bodies and the average NPC bodies loaded and
    ticked, one export of them all; moves the cache folders it filled into `scratch`/cache."""
    from .checks import wait_loaded
    from .corvane import Corvane, sample_game, sample_slider_sets

    with Corvane("warm_cache", game=sample_game(**options), wolvenkit=True, configs=sample_slider_sets(**options),
                 warm=False) as app:
        # outside the build folder, where the program refuses to write a mod
        exported = os.path.join(app.root, "out", "warm.archive")
        os.makedirs(os.path.dirname(exported))
        wait_loaded(app, timeout=FILL_TIMEOUT)
        # V's bodies and the average NPC bodies the scripts load: a load of another one extracts
        # what it needs, as it would in a cold cache
        bodies = [row for row in json.loads(_text(app.call("list_bodies", {}), "list_bodies"))
                  if not row["imported"] and (row["group"] in ("female_v", "male_v")
                                              or _parent_folder(row["depot_path"]) in NPC_FOLDERS)]
        for row in bodies:
            if app.get_state()["body"]["label"] != row["label"]:
                _text(app.call("select_body", {"body": row["label"]}), f"select_body {row['label']}")
                app.wait_idle(FILL_TIMEOUT)
                wait_loaded(app, row["label"], FILL_TIMEOUT)
            sliders = [s for s in app.get_state()["sliders"] if s["max"] > s["min"] and not s["hidden"]]
            if sliders:  # ticks the body, so the export builds it and extracts its garments
                value = sliders[0]["max"] if sliders[0]["default"] != sliders[0]["max"] else sliders[0]["min"]
                _text(app.call("set_sliders", {"values": {sliders[0]["id"]: value}}), "set_sliders")
            app.wait_cli_quiet(timeout=FILL_TIMEOUT)
        # the build asks for a body with a slider set loaded: the first, female V's plain body
        _text(app.call("select_body", {"body": bodies[0]["label"]}), f"select_body {bodies[0]['label']}")
        app.wait_idle(FILL_TIMEOUT)
        wait_loaded(app, bodies[0]["label"], FILL_TIMEOUT)
        _text(app.call("export", {"path": exported}), "export")
        state = app.wait_idle(FILL_TIMEOUT)
        if not os.path.isfile(exported):
            raise HarnessError(f"the warm cache's export wrote nothing: {state['status']}")
        app.wait_cli_quiet(timeout=FILL_TIMEOUT)
        if app.stop() != 0:
            raise HarnessError(f"the warm cache's session ended with status {app.exit_status}")
        cache = program_cache_folder(app.data_home)
        os.makedirs(os.path.join(scratch, "cache"))
        for folder in CACHED_FOLDERS:
            if os.path.isdir(os.path.join(cache, folder)):
                shutil.move(os.path.join(cache, folder), os.path.join(scratch, "cache", folder))
        if not os.listdir(os.path.join(scratch, "cache")):
            raise HarnessError("the warm cache's session extracted nothing from the game")
