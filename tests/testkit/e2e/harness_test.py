#!/usr/bin/env python3
"""The end-to-end harness itself: the PNG decoder over every filter type and damaged files;
the failure that names the package when Xvfb or openbox is missing; two instances side by side
with their own display, port and stand-in call log; the teardown's SIGKILL fallback and its
report; the log reader; the settings writer read back by tomllib; slider sets copied into the
program's `configs` folder; the build folder's shared sample games and their private copies."""
import contextlib
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import tomllib
import zlib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402
from testkit.e2e import instance as instance_module  # noqa: E402


# [SECTION] PNG decoder

def paeth(left, up, corner):
    p = left + up - corner
    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
    return left if pa <= pb and pa <= pc else up if pb <= pc else corner


def filter_row(kind, row, previous):
    out = bytearray()
    for i, value in enumerate(row):
        left = row[i - 4] if i >= 4 else 0
        up = previous[i]
        corner = previous[i - 4] if i >= 4 else 0
        predicted = [0, left, up, (left + up) // 2, paeth(left, up, corner)][kind]
        out.append((value - predicted) & 255)
    return bytes([kind]) + bytes(out)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def encode_png(width, height, rows, kinds, colour_type=6):
    raw, previous = b"", bytes(width * 4)
    for y, row in enumerate(rows):
        raw += filter_row(kinds[y % len(kinds)], row, previous)
        previous = row
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (e2e.png.SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def test_png_decoder():
    rng = random.Random(7)
    width, height = 37, 11
    # noise with flat runs, so every filter meets both
    rows = [bytes(rng.choice((0, 255, rng.randrange(256))) for _ in range(width * 4)) for _ in range(height)]
    for kinds in ([0], [1], [2], [3], [4], [0, 1, 2, 3, 4]):
        png = e2e.decode_png(encode_png(width, height, rows, kinds))
        assert png.size == (width, height)
        assert png.rows == rows, f"filters {kinds} decode wrongly"
    opaque = [bytes([9, 8, 7, 255] * width)] * height
    shot = e2e.decode_png(encode_png(width, height, opaque, [2]))
    assert shot.opaque() and shot.pixel(36, 10) == (9, 8, 7, 255)
    assert not e2e.decode_png(encode_png(width, height, rows, [1])).opaque()
    assert e2e.decode_png(encode_png(width, height, rows, [4]), pixels=False).rows is None

    good = encode_png(width, height, rows, [4])
    damaged = bytearray(good)
    damaged[40] ^= 1  # inside the IDAT body
    refusals = {
        "bad CRC": bytes(damaged),
        "not a PNG": b"GIF89a" + good[6:],
        "expected 8-bit RGBA": encode_png(width, height, rows, [0], colour_type=2),
        "no IEND": good[:-12],
        "cut off": good[:-20],
    }
    for expected, data in refusals.items():
        try:
            e2e.decode_png(data)
        except e2e.PngError as error:
            assert expected in str(error), (expected, str(error))
        else:
            raise AssertionError(f"accepted a PNG with {expected}")


# [SECTION] missing programs

class Sleeper(e2e.Instance):
    """A stand-in program: python printing "up", then sleeping; with `ignore_term` it does
    not end on SIGTERM."""

    def __init__(self, name, ignore_term=False):
        super().__init__(name)
        self.ignore_term = ignore_term

    def start(self):
        code = ("import signal, sys, time\n"
                + ("signal.signal(signal.SIGTERM, signal.SIG_IGN)\n" if self.ignore_term else "")
                + "print('up', flush=True)\nprint('complaint on stderr', file=sys.stderr, flush=True)\n"
                + "time.sleep(120)\n")
        self.launch([sys.executable, "-c", code], stdout=True)
        assert self.stdout.get(30) == "up\n"


def test_missing_packages():
    saved = os.environ["PATH"]
    bare = tempfile.mkdtemp(prefix="corvane-e2e-path-")
    try:
        for present, package in (((), "`xvfb`"), (("Xvfb",), "`openbox`")):
            for program in present:
                os.symlink(shutil.which(program, path=saved), os.path.join(bare, program))
            os.environ["PATH"] = bare
            try:
                with contextlib.redirect_stderr(io.StringIO()), Sleeper("missing"):
                    pass
            except e2e.HarnessError as error:
                assert package in str(error) and "scripts/setup.sh" in str(error), str(error)
            else:
                raise AssertionError(f"started without {package}")
            finally:
                os.environ["PATH"] = saved
    finally:
        shutil.rmtree(bare)


# [SECTION] side by side

def test_parallel_instances_share_nothing():
    apps = [e2e.Corvane(f"side{i}", wolvenkit=True) for i in range(2)]
    try:
        errors = []

        def start(app):
            try:
                app.start_display()
            except BaseException as error:  # reported below
                errors.append(error)

        threads = [threading.Thread(target=start, args=(app,)) for app in apps]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert not errors, errors
        displays = [app.env["DISPLAY"] for app in apps]
        ports = [app.port for app in apps]
        assert len(set(displays)) == 2 and len(set(ports)) == 2, (displays, ports)
        for display in displays:
            assert os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"), display
        # each stand-in copy logs only its own runs
        for i, app in enumerate(apps):
            assert os.path.samefile(os.path.dirname(app.env["WOLVENKIT_CLI"]), app.wolvenkit_dir)
            subprocess.run([app.env["WOLVENKIT_CLI"], "unbundle", f"--marker-{i}"], capture_output=True, env=app.env)
        for i, app in enumerate(apps):
            calls = app.wolvenkit_calls()
            assert [c["args"] for c in calls] == [["unbundle", f"--marker-{i}"]], calls
        # a port handed out stays locked until its instance closes
        more = [instance_module.reserve_port() for _ in range(20)]
        assert len({port for port, _ in more} | set(ports)) == 22
        for _, descriptor in more:
            os.close(descriptor)
        # the settings file names the instance's own port and token, the environment is clean
        for app in apps:
            with open(app.settings_path, "rb") as f:
                settings = tomllib.load(f)
            assert settings == {"mcp_on_start": True, "mcp_port": app.port, "mcp_token": app.token,
                                "check_updates_on_start": False, "reduce_motion": True}
            assert "CP2077_GAME_DIR" not in app.env and app.env["TVL_SETTINGS"] == app.settings_path
            assert app.env["HOME"].startswith(app.root) and app.env["XDG_DATA_HOME"].startswith(app.root)
    finally:
        for app in apps:
            app.close()
    assert not any(os.path.exists(app.root) for app in apps)


# [SECTION] teardown

def test_teardown():
    with Sleeper("polite") as polite:
        assert polite.stop() == -15  # python ends on SIGTERM by the signal
    saved = instance_module.STOP_TIMEOUT
    instance_module.STOP_TIMEOUT = 0.5
    try:
        report = io.StringIO()
        with contextlib.redirect_stderr(report):
            try:
                with Sleeper("stubborn", ignore_term=True) as stubborn:
                    raise RuntimeError("a failing check")
            except RuntimeError:
                pass
        assert stubborn.exit_status == -9 and stubborn.killed
        text = report.getvalue()
        assert "exit status: -9 (killed after SIGTERM went unanswered)" in text, text
        assert "complaint on stderr" in text and "(no log)" in text, text
    finally:
        instance_module.STOP_TIMEOUT = saved


# [SECTION] log and settings

def test_log_reader():
    text = ("[2025-01-02 03:04:05.000006 +01:00] INFO [tavrel::app] app/base/app.cpp:12: Ready\n"
            "[2025-01-02 03:04:05.000007 +01:00] ERROR [<unnamed>] <unnamed>:0: panic: boom\n"
            "   0: frame one\n"
            "[2025-01-02 03:04:05.000008 +01:00] DEBUG [tavrel::mcp] mcp/server.cpp:7: MCP tool get_state {}\n")
    records = e2e.parse_log(text)
    assert [(r["level"], r["target"], r["message"]) for r in records] == [
        ("INFO", "tavrel::app", "Ready"), ("ERROR", "<unnamed>", "panic: boom\n   0: frame one"),
        ("DEBUG", "tavrel::mcp", "MCP tool get_state {}")]


def test_settings_text():
    values = {"mcp_on_start": True, "mcp_port": 5, "mcp_token": 'a"b\\c', "ui_scale": 1.25,
              "garment_color": [1, 2, 3], "physics": {"breasts": 0.5, "enabled": False}}
    assert tomllib.loads(e2e.settings_toml(values)) == values


def test_slider_set_copies():
    source = tempfile.mkdtemp(prefix="corvane-harness-configs-")
    try:
        for name in ("a.corvs", "B.CORVS", "notes.txt"):
            with open(os.path.join(source, name), "w", encoding="utf-8") as f:
                f.write(name)
        app = e2e.Corvane(name="configs", configs=source)
        try:
            # every set of the folder in any case of its extension, nothing else
            assert sorted(os.listdir(app.configs_dir)) == ["B.CORVS", "a.corvs"], os.listdir(app.configs_dir)
            assert app.configs_dir == os.path.join(app.work, "configs")
            # single files go in too
            app.add_slider_sets([os.path.join(source, "notes.txt")])
            assert sorted(os.listdir(app.configs_dir)) == ["B.CORVS", "a.corvs", "notes.txt"]
        finally:
            app.close()
        try:
            e2e.Corvane(name="no-configs", configs=os.path.join(source, "missing"))
            raise AssertionError("a folder without sets was taken")
        except e2e.HarnessError as error:
            assert "no slider sets at" in str(error), error
    finally:
        shutil.rmtree(source)


# A generator that counts its runs beside itself and writes two game files and a slider set.
FAKE_GENERATOR = """#!/bin/sh
echo "$*" >> "$(dirname "$0")/runs"
mkdir -p "$2/archive/pc/content" "$2/bin/x64" "$4"
echo "archive of $*" > "$2/archive/pc/content/base.archive"
echo "exe" > "$2/bin/x64/Cyberpunk2077.exe"
echo "set" > "$4/sample_v_bodies.corvs"
"""


def test_cached_games():
    """The build folder's sample games over a build folder of the test's own: generated once per
    option set and generator, read-only, a changed file reported, a rebuilt generator making new
    games; private copies link what they do not change; the manifest's form (the C++ test kit
    writes the same)."""
    build = tempfile.mkdtemp(prefix="corvane-harness-build-")
    old_build = os.environ.get("CORVANE_BUILD_DIR")
    os.environ["CORVANE_BUILD_DIR"] = build
    try:
        generator = os.path.join(build, "testkit", "samplegame", "corvane-sample-game")
        os.makedirs(os.path.dirname(generator))

        def write_generator(text):
            with open(generator + ".tmp", "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(generator + ".tmp", 0o755)
            os.replace(generator + ".tmp", generator)

        def runs():
            with open(os.path.join(os.path.dirname(generator), "runs"), encoding="utf-8") as f:
                return f.read().splitlines()

        write_generator(FAKE_GENERATOR)
        game = e2e.sample_game()
        assert e2e.sample_game() == game and len(runs()) == 1, runs()
        key = os.path.dirname(os.path.dirname(game))
        assert os.path.dirname(key) == os.path.join(build, "sample-games") and len(os.path.basename(key)) == 16, key
        assert game == os.path.join(key, "seed1", "game")
        assert e2e.sample_slider_sets() == os.path.join(key, "seed1", "configs")
        archive = os.path.join(game, "archive", "pc", "content", "base.archive")
        with open(archive, encoding="utf-8") as f:
            scratch = os.path.join(key, "seed1.tmp")
            assert f.read() == (f"archive of --out {scratch}/game --slider-sets {scratch}/configs --seed 1\n"), archive
        assert os.stat(archive).st_mode & 0o222 == 0, oct(os.stat(archive).st_mode)
        assert e2e.sample_game(mods=True) == os.path.join(key, "seed1-mods", "game")
        assert e2e.sample_game(ep1=False) == os.path.join(key, "seed1-no-ep1", "game")
        assert len(runs()) == 3 and runs()[1].endswith("--seed 1 --mods") and runs()[2].endswith("--seed 1 --no-ep1"), runs()
        # the C++ test kit's name and argument order for the mods in the way
        in_the_way = e2e.sample_game(mods=True, mods_in_the_way=True)
        assert in_the_way == os.path.join(key, "seed1-mods-mods-in-the-way", "game"), in_the_way
        assert len(runs()) == 4 and runs()[3].endswith("--seed 1 --mods --mods-in-the-way"), runs()

        # a private copy: links, but copies the files it is told the test changes
        target = os.path.join(build, "private")
        e2e.private_game(target, changed=["archive/pc/content/base.archive"])
        exe = os.path.join("bin", "x64", "Cyberpunk2077.exe")
        assert os.stat(os.path.join(target, exe)).st_ino == os.stat(os.path.join(game, exe)).st_ino
        copied = os.path.join(target, "archive", "pc", "content", "base.archive")
        assert os.stat(copied).st_ino != os.stat(archive).st_ino
        with open(copied, "a", encoding="utf-8") as f:
            f.write("changed\n")
        os.remove(os.path.join(target, exe))

        # a file of the shared game changed: reported by the next process that takes the game
        e2e.corvane._checked_games.clear()
        assert e2e.sample_game() == game
        os.chmod(archive, 0o644)
        with open(archive, "a", encoding="utf-8") as f:
            f.write("written by a test\n")
        e2e.corvane._checked_games.clear()
        try:
            e2e.sample_game()
            raise AssertionError("a changed game passed")
        except e2e.HarnessError as error:
            assert f"the shared sample game {os.path.dirname(game)} was changed" in str(error), error
            assert " game/archive/pc/content/base.archive" in str(error), error

        # a rebuilt generator: new games, the older generator's removed
        write_generator(FAKE_GENERATOR + "# rebuilt\n")
        e2e.corvane._checked_games.clear()
        rebuilt = e2e.sample_game()
        assert rebuilt != game and not os.path.exists(key) and len(runs()) == 5, (rebuilt, runs())
        assert len(os.listdir(os.path.join(build, "sample-games"))) == 1

        # the manifest: size, modification time in ns and path, in path order, itself left out
        folder = os.path.join(build, "manifest-form")
        os.makedirs(os.path.join(folder, "b"))
        for name, text in (("b/z.archive", "12345"), ("a.txt", ""), ("manifest", "left out")):
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
            os.utime(os.path.join(folder, name), ns=(0, 1700000000123456789))
        assert e2e.corvane.folder_manifest(folder) == "0 1700000000123456789 a.txt\n5 1700000000123456789 b/z.archive\n"
    finally:
        e2e.corvane._checked_games.clear()
        if old_build is None:
            os.environ.pop("CORVANE_BUILD_DIR", None)
        else:
            os.environ["CORVANE_BUILD_DIR"] = old_build
        shutil.rmtree(build, ignore_errors=True)


def test_warm_cache_choice():
    """Which warm cache a program starts with: the shared games warm unless told otherwise, a
    private copy only when asked and only unchanged, a game folder named for a program given
    its game later, none at all with CORVANE_E2E_COLD; the seeded files are links to the
    shared ones."""
    build = tempfile.mkdtemp(prefix="corvane-harness-build-")
    old_build, old_cold = os.environ.get("CORVANE_BUILD_DIR"), os.environ.pop("CORVANE_E2E_COLD", None)
    os.environ["CORVANE_BUILD_DIR"] = build
    try:
        generator = os.path.join(build, "testkit", "samplegame", "corvane-sample-game")
        os.makedirs(os.path.dirname(generator))
        with open(generator, "w", encoding="utf-8") as f:
            f.write(FAKE_GENERATOR)
        os.chmod(generator, 0o755)
        game, mods_game = e2e.sample_game(), e2e.sample_game(mods=True)
        plain = dict(ep1=True, mods=False, mods_in_the_way=False)
        with_mods = dict(ep1=True, mods=True, mods_in_the_way=False)
        unchanged = e2e.private_game(os.path.join(build, "unchanged"), mods=True)
        changed = e2e.private_game(os.path.join(build, "changed"), changed=["archive/pc/content/base.archive"])
        choose = e2e.corvane.warm_game_options
        cases = [  # game, warm, options (None: cold)
            (game, None, plain), (game + "/", None, plain), (mods_game, None, with_mods), (game, False, None),
            (game, True, plain), (unchanged, None, None), (unchanged, True, with_mods), (None, None, None),
            (None, game, plain), (None, unchanged, with_mods), (build, None, None)]
        for folder, warm, options in cases:
            assert choose(folder, warm) == options, (folder, warm, choose(folder, warm))
        for folder, warm in ((changed, True), (None, True), (build, True), (None, changed)):
            try:
                choose(folder, warm)
                raise AssertionError(f"{folder} with warm={warm} passed")
            except e2e.HarnessError as error:
                assert "warm cache" in str(error), error
        os.environ["CORVANE_E2E_COLD"] = "1"
        assert choose(game, None) is None and choose(game, True) is None and choose(None, game) is None

        # the copy: every file a link to the shared cache's, which is read-only
        shared = os.path.join(build, "shared-cache")
        os.makedirs(os.path.join(shared, "extract", "base"))
        with open(os.path.join(shared, "extract", "base", "a.mesh"), "w", encoding="utf-8") as f:
            f.write("mesh")
        os.chmod(os.path.join(shared, "extract", "base", "a.mesh"), 0o444)
        real = e2e.warm_cache.shared_warm_cache
        e2e.warm_cache.shared_warm_cache = lambda *args: shared
        try:
            data = os.path.join(build, "data")
            assert e2e.warm_cache.seed_cache(data) == 1
        finally:
            e2e.warm_cache.shared_warm_cache = real
        seeded = os.path.join(data, "tavrel", "cache", "extract", "base", "a.mesh")
        assert os.stat(seeded).st_ino == os.stat(os.path.join(shared, "extract", "base", "a.mesh")).st_ino
    finally:
        e2e.corvane._checked_games.clear()
        for name, value in (("CORVANE_BUILD_DIR", old_build), ("CORVANE_E2E_COLD", old_cold)):
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        shutil.rmtree(build, ignore_errors=True)


def test_screen_capture():
    # a synthetic dump: 2 x 1, 32-bit little-endian pixels, red and blue
    header = struct.pack(">25I", 100, 7, 2, 24, 2, 1, 0, 0, 32, 0, 32, 32, 8, 4, 0xFF0000, 0x00FF00, 0x0000FF,
                         8, 0, 0, 2, 1, 0, 0, 0)
    pixels = struct.pack("<2I", 0x00FF0000, 0x000000FF)
    width, height, rows = e2e.decode_xwd(header + pixels)
    assert (width, height) == (2, 1)
    assert rows[0] == bytes([255, 0, 0, 255, 0, 0, 255, 255]), rows
    png = e2e.decode_png(e2e.encode_png(width, height, rows))
    assert png.size == (2, 1) and png.pixel(1, 0) == (0, 0, 255, 255), png.rows
    # the harness's own screen, read back at the size it was started with
    instance = e2e.Instance("capture")
    try:
        instance.start_display()
        shot = instance.capture_screen("whole_screen")
        assert shot.size == (1920, 1080), shot.size
    finally:
        instance.close()


def main():
    for test in (test_png_decoder, test_screen_capture, test_log_reader, test_settings_text, test_slider_set_copies,
                 test_cached_games, test_warm_cache_choice, test_missing_packages, test_teardown,
                 test_parallel_instances_share_nothing):
        test()
        print(f"{test.__name__}: ok")


if __name__ == "__main__":
    main()
