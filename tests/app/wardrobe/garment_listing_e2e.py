#!/usr/bin/env python3
"""The garment listing through the real corvane on the sample game with its mods and the
WolvenKit stand-in, over MCP: the start body (female V) starts the listing by itself; it reports
the game's and the loaded mods' garments, the stand-in ran one unbundle and one export per
expected regex and the loaded mods' run; list_garments shows them with their sources and
reasons and refuses the other V; scan_garments with a preset and rescan runs that one scan again
and lists its garments in place of the game's. A second start on the same folders lists the same garments from the cache, with no CLI run."""
import os
import re
import sys

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

PWA = "^base\\\\characters\\\\garment\\\\.*_pwa_.*\\.mesh$"
EP1_PWA = "^ep1\\\\characters\\\\garment\\\\.*_pwa_.*\\.mesh$"
FOUND = re.compile(r"^Found (\d+) garments, and (\d+) in (\d+) loaded mods$")
HEADGEAR = "Not refit: headgear sits on the head, which no slider shapes"


def runs(app, command, argument=None):
    return [call for call in app.wolvenkit_calls()
            if call["args"][:1] == [command] and (argument is None or argument in call["args"])]


def in_folder(call, folder):
    """Whether a run names a path inside the cache folder `folder` (garments: the game scans,
    mod_garments: the loaded mods)."""
    return any(f"{os.sep}{folder}{os.sep}" in arg for arg in call["args"])


def listed_state(app, timeout=180):
    state = app.wait_listed(timeout)
    assert state["wardrobe"]["scan_error"] is None, state["wardrobe"]["scan_error"]
    assert state["wardrobe"]["group"] == "female_v" and state["wardrobe"]["listing_group"] == "female_v"
    return state


def garment_rows(app):
    result = app.call("list_garments", {})
    assert not result.is_error, result.content
    return result.json()


def main():
    game = e2e.sample_game(ep1=True, mods=True)
    # a cold cache: the listing's extraction runs are checked
    with e2e.Corvane(game=game, wolvenkit=True, warm=False) as app:
        state = listed_state(app)
        found = FOUND.match(state["status"]["message"])
        assert found and state["status"]["kind"] == "info", state["status"]
        game_count, mod_count, mods = (int(n) for n in found.groups())
        assert game_count > 0 and mod_count > 0 and mods >= 1, found.groups()
        assert state["wardrobe"]["regex"] == PWA and not state["wardrobe"]["scanning"]
        for regex in (PWA, EP1_PWA):
            assert len(runs(app, "unbundle", regex)) == 1, regex
        assert len([c for c in runs(app, "unbundle") if in_folder(c, "garments")]) == 2
        assert len([c for c in runs(app, "export") if in_folder(c, "garments")]) == 2
        assert len([c for c in runs(app, "unbundle") if in_folder(c, "mod_garments")]) >= 1, "the loaded mods' run"
        assert len([c for c in runs(app, "export") if in_folder(c, "mod_garments")]) == 1

        rows = garment_rows(app)
        assert len(rows) == game_count + mod_count, (len(rows), game_count, mod_count)
        sources = {row["source"] for row in rows}
        assert {"Game", "Phantom Liberty"} <= sources and len(sources - {"Game", "Phantom Liberty"}) == mods, sources
        assert all(row["imported"] == (row["source"] not in ("Game", "Phantom Liberty")) for row in rows)
        assert any(row["not_refit"] == HEADGEAR and not row["refit"] for row in rows), "the sample's headgear"
        assert any(row["refit"] and row["not_refit"] is None for row in rows)
        assert state["wardrobe"]["total"] == sum(row["not_refit"] is None for row in rows)
        assert state["wardrobe"]["included"] == sum(row["refit"] for row in rows)
        refused = app.call("list_garments", {"group": "male_v"})
        assert refused.is_error and refused.text == \
            "the Wardrobe lists Female V's garments now; load one of Male V's bodies to list its own", refused.text

        # a preset in other letter case with rescan: the one regex is extracted again
        started = app.call("scan_garments", {"preset": "PLAYER FEMININE GARMENTS (_PWA_)", "rescan": True})
        assert started.text == "scan started; poll get_state until busy is null, then list_garments", started.text
        state = listed_state(app)
        assert len(runs(app, "unbundle", PWA)) == 2 and len(runs(app, "unbundle", EP1_PWA)) == 1
        # the game's garments are now those of the one regex; the loaded mods' stay
        base_only = [row for row in rows if row["source"] != "Phantom Liberty"]
        assert state["status"]["message"] == \
            f"Found {len(base_only) - mod_count} garments, and {mod_count} in {mods} loaded mods", state["status"]
        assert sorted(row["depot_path"] for row in garment_rows(app)) == sorted(row["depot_path"] for row in base_only)

        # a second start on the same folders: the caches serve the listing
        assert app.stop() == 0
        before = len(app.wolvenkit_calls())
        app.start()
        state = listed_state(app)
        assert FOUND.match(state["status"]["message"]).groups() == found.groups(), state["status"]
        assert sorted(row["depot_path"] for row in garment_rows(app)) == sorted(row["depot_path"] for row in rows)
        assert [call["args"] for call in app.wolvenkit_calls()[before:]
                if in_folder(call, "garments") or in_folder(call, "mod_garments")] == [], "no scan on the second start"
        assert app.stop() == 0
    print("garment listing end to end: ok")


if __name__ == "__main__":
    main()
