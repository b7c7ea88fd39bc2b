#!/usr/bin/env python3
"""Garments through the real corvane over MCP, on the sample game with its mods, the import
sources of corvane-sample-game (outside the game) and the WolvenKit stand-in. The listing's own
details (the other V refused, a preset's scan replacing the game's garments) are
garment_listing_e2e.py's; this script takes the listing as the start of a session:
- the start body (female V) lists the sample's garments by itself: "Found {} garments, and {} in
  {} loaded mods" with the sample's counts, one unbundle and one export
  per expected regex and the loaded mods' run; list_garments shows them with sources and reasons;
- import_garments with the two archives whose mod names come out equal imports both, the second
  renamed, each into a folder of its own, stored in the settings file (read by tomllib);
- preview_garment refits the imported coat on a later frame (wardrobe.preview.pushed) and the
  main window shows it on the body (screenshot garment_preview.png);
- scan_garments with a preset and rescan runs the scan again; remove_garment_mods while it runs
  is refused with the busy text, afterwards removes one mod and its folder;
- a second start on the same folders lists the same garments with no scan and restores the
  imported mod with no CLI run."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testkit import e2e  # noqa: E402
from garment_listing_e2e import EP1_PWA, FOUND, HEADGEAR, PWA, garment_rows, in_folder, listed_state, runs  # noqa: E402

# testkit/lib/sample_import_sources.h
NIGHT = "GarmentMods/Night/night_outfit.archive"
NEON = "GarmentMods/Neon/night_outfit.archive"
NIGHT_COAT = "base\\characters\\garment\\night_outfit\\torso\\t2_400_coat__night\\t2_400_pwa_coat__night.mesh"
NEON_TOP = "base\\characters\\garment\\night_outfit\\torso\\t1_410_top__neon\\t1_410_pwa_top__neon.mesh"
NIGHT_MOD, NEON_MOD = "night_outfit", "night_outfit (night_outfit)"
SCAN_STARTED = "scan started; poll get_state until busy is null, then list_garments"
# The sample's garments with --mods (testkit/lib/sample_game_garments.cpp, sample_game_mods.cpp):
# female V's in the base game (19, the jacket and trousers among them) and the expansion (1); those
# of the loaded mods, the plain archive street_threads (3) and the REDmod SleekSuits (1).
SAMPLE_COUNTS = (20, 4, 2)
# The main window at its first size: the body's torso lies in this box of the preview (pixels).
TORSO_BOX = (420, 200, 620, 560)


def settings_mods(app):
    with open(app.settings_path, "rb") as f:
        return tomllib.load(f).get("imported_garments", [])


def wait_refit(app, garment, timeout=300.0):
    """Polls get_state until the previewed garment has been refit; returns the preview."""
    deadline = time.monotonic() + timeout
    while True:
        preview = app.get_state()["wardrobe"]["preview"]
        assert preview is not None and preview["garment"] == garment, preview
        if preview["pushed"] is not None:
            return preview
        assert time.monotonic() < deadline, f"no refit of {garment} after {timeout:g} s"
        time.sleep(0.1)


def garment_pixels(shot, box=(0, 0, None, None)):
    """Every other pixel of `box` (default: the whole shot) in the preview's garment colour, a
    red no body, grid or panel has (the default garment_color setting), shaded."""
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1 or shot.height, 2) for x in range(x0, x1 or shot.width, 2)
               if (lambda r, g, b, a: r > g + 50 and r > b + 30)(*shot.pixel(x, y)))


def first_session(app, sources):
    # [SECTION] the automatic listing
    state = listed_state(app)
    counts = SAMPLE_COUNTS
    assert state["status"] == {"kind": "info", "message": "Found {} garments, and {} in {} loaded mods".format(*counts)}, \
        (state["status"], counts)
    assert state["wardrobe"]["listed"] is True and state["wardrobe"]["regex"] == PWA
    for regex in (PWA, EP1_PWA):
        assert len(runs(app, "unbundle", regex)) == 1, regex
    assert len([c for c in runs(app, "export") if in_folder(c, "garments")]) == 2
    assert len([c for c in runs(app, "unbundle") if in_folder(c, "mod_garments")]) >= 1, "the loaded mods' run"
    assert len([c for c in runs(app, "export") if in_folder(c, "mod_garments")]) == 1
    rows = garment_rows(app)
    assert len(rows) == counts[0] + counts[1], (len(rows), counts)
    named = {row["source"] for row in rows}
    assert {"Game", "Phantom Liberty"} <= named and len(named - {"Game", "Phantom Liberty"}) == counts[2], named
    assert any(row["not_refit"] == HEADGEAR and not row["refit"] for row in rows), "the sample's headgear"

    # [SECTION] two archives whose mod names come out equal
    night, neon = os.path.join(sources, NIGHT), os.path.join(sources, NEON)
    started = app.call("import_garments", {"paths": [night, neon]})
    assert started.text == "import started; poll get_state until busy is null, then list_garments", started.text
    state = app.wait_idle()
    assert state["status"] == {"kind": "info", "message": "Imported 2 garments"}, state["status"]
    garments_folder = os.path.join(app.data_home, "tavrel", "cache", "imported_garments")
    stored = settings_mods(app)
    assert [(m["name"], m["source"]) for m in stored] == [(NIGHT_MOD, night), (NEON_MOD, neon)], stored
    roots = [m["root"] for m in stored]
    assert len(set(roots)) == 2 and all(os.path.dirname(root) == garments_folder and os.path.isdir(root)
                                        for root in roots), roots
    imported = {row["depot_path"]: row for row in garment_rows(app) if row["imported"] and
                row["source"] in (NIGHT_MOD, NEON_MOD)}
    assert {path: row["source"] for path, row in imported.items()} == {NIGHT_COAT: NIGHT_MOD, NEON_TOP: NEON_MOD}, imported
    assert all(row["refit"] and row["not_refit"] is None for row in imported.values()), imported

    # [SECTION] the imported coat previewed on the body
    app.wait_cli_quiet()  # the reference head and the overlay have arrived: the view holds still
    before = app.screenshot(name="body")
    previewed = app.call("preview_garment", {"garment": "T2_400_PWA_COAT__NIGHT"})
    assert previewed.text == "previewing T2_400_PWA_COAT__NIGHT", previewed.text
    preview = wait_refit(app, "t2_400_pwa_coat__night")
    assert preview["pushed"] >= 0 and preview["max_push_mm"] >= 0.0, preview
    # the scan-in effect runs its course, however slowly frames come
    deadline = time.monotonic() + 60
    while True:
        shot = app.screenshot(name="garment_preview")
        on_body = garment_pixels(shot, TORSO_BOX)
        if (on_body > 2000 and garment_pixels(shot) == on_body) or time.monotonic() > deadline:
            break
        time.sleep(0.3)
    assert shot.size == before.size, shot.size
    assert garment_pixels(before) == 0
    assert on_body > 2000 and garment_pixels(shot) == on_body, (on_body, garment_pixels(shot))
    assert app.call("preview_garment", {"garment": "t9_999_pwa_none"}).text == \
        "no garment `t9_999_pwa_none`; see list_garments"

    # [SECTION] a scan again; removal refused while it runs
    app.hold_wolvenkit(command="unbundle")
    started = app.call("scan_garments", {"preset": "player feminine garments (_pwa_)", "rescan": True})
    assert started.text == SCAN_STARTED, started.text
    refused = app.call("remove_garment_mods", {"mods": [NEON_MOD]})
    # the busy text is the listing's latest step
    assert refused.is_error and refused.text.startswith("busy: ") and \
        refused.text.endswith("; poll get_state until busy is null"), refused.text
    app.release_wolvenkit()
    state = listed_state(app)
    assert len(runs(app, "unbundle", PWA)) == 2 and len(runs(app, "unbundle", EP1_PWA)) == 1
    assert [(m["name"], m["root"]) for m in settings_mods(app)] == list(zip((NIGHT_MOD, NEON_MOD), roots))

    removed = app.call("remove_garment_mods", {"mods": [NEON_MOD]})
    assert removed.text == f"Removed {NEON_MOD}", removed.text
    assert [m["name"] for m in settings_mods(app)] == [NIGHT_MOD]
    assert not os.path.exists(roots[1]) and os.path.isdir(roots[0]), roots
    assert NEON_TOP not in {row["depot_path"] for row in garment_rows(app)}
    app.wait_cli_quiet()
    return rows, roots[0]


def main():
    game = e2e.sample_game(ep1=True, mods=True)
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-garments-")
    try:
        sources = os.path.join(scratch, "sources")
        subprocess.run([e2e.built("testkit/samplegame/corvane-sample-game"), "--import-sources", sources],
                       check=True, capture_output=True)
        # a cold cache: the garment scan's runs are held and counted
        with e2e.Corvane(game=game, wolvenkit=True, warm=False) as app:
            rows, night_root = first_session(app, sources)
            assert app.stop() == 0

            # [SECTION] a second start on the same folders
            before = len(app.wolvenkit_calls())
            app.start()
            state = listed_state(app)
            assert FOUND.match(state["status"]["message"]), state["status"]
            listed = garment_rows(app)
            assert sorted(row["depot_path"] for row in listed) == sorted([row["depot_path"] for row in rows] + [NIGHT_COAT])
            assert [row["source"] for row in listed if row["depot_path"] == NIGHT_COAT] == [NIGHT_MOD]
            assert [m["name"] for m in settings_mods(app)] == [NIGHT_MOD] and os.path.isdir(night_root)
            later = [call["args"] for call in app.wolvenkit_calls()[before:]]
            assert [args for args in later if any(folder in str(args) for folder in
                                                  ("garments", "mod_garments", "night_outfit"))] == [], later
            assert app.stop() == 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("garments end to end: ok")


if __name__ == "__main__":
    main()
