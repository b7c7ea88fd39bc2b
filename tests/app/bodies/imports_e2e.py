#!/usr/bin/env python3
"""Imported bodies' skin textures through corvane on the sample game and the WolvenKit
stand-in, with the skin fixtures of corvane-sample-game (a mod archive holding the body with
its own materials and texture, the texture as .xbm and .png, a body folder). The settings hold
one record per case, with `source` and `skin` as the Edit Body window stores them; each start
loads one of them as the last body:
- no skin source, the mod archive as source: the search runs ("Finding the skin texture..."
  while busy, then idle) and the texture arrives;
- a skin source ending in ".PNG": decoded in place, never busy, no CLI run;
- "<archive>.ARCHIVE\\<Depot\\Path>" in mixed case: skin.png and source.txt imported, reused by
  the next start without a CLI run; a source.txt differing in case or by a line end imports again;
- a whole .archive and an .xbm (copied to skin.xbm);
- ".tga": "Could not load the skin texture: ... is not a .png, .xbm or .archive" and an empty
  "skin" folder."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

FEMALE = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh"
TEXTURE_MIXED = "Base\\Characters\\Common\\Player_Base_Bodies\\Skin_Fixture\\Skin_Fixture_D01.xbm"
FINDING = "Finding the skin texture..."
LISTING = "Listing the game's garments..."


def toml_text(value):
    return json.dumps(value)  # JSON's escapes are TOML basic-string escapes


class Cases:
    def __init__(self, app, root, fixtures):
        self.app, self.root, self.fixtures = app, root, fixtures
        self.records = {}

    def body(self, name, source=None, skin=None):
        folder = os.path.join(self.root, "imported", name)
        shutil.copytree(os.path.join(self.fixtures, "body"), folder)
        self.records[name] = {"label": name, "depot_path": FEMALE, "root": folder, "source": source, "skin": skin}
        return folder

    def settings(self, last):
        app = self.app
        text = e2e.settings_toml({"mcp_on_start": True, "mcp_port": app.port, "mcp_token": app.token,
                                  "check_updates_on_start": False, "last_body": self.records[last]["root"]})
        for record in self.records.values():
            text += "\n[[imported_bodies]]\n" + "".join(
                f"{key} = {toml_text(value)}\n" for key, value in record.items() if value is not None)
        return text

    def start(self, name, watch_busy=False):
        """Starts corvane on the body `name`; returns the state once its load is over (idle, or
        the garment listing the load calls for begun: the skin is not looked at by it, so the
        next start does not wait for it), the busy texts seen and the CLI runs of this start."""
        app = self.app
        if app.running():
            app.stop()
        app.write_settings(self.settings(name))
        before = len(app.wolvenkit_calls())
        app.start()
        seen, deadline = [], time.monotonic() + 300
        listing = False
        while True:
            state = app.get_state()
            # the garment listing a load calls for follows it at once: its texts are not the load's
            listing = listing or state["busy"] == LISTING
            if state["busy"] is not None and state["busy"] not in seen and not listing:
                seen.append(state["busy"])
                if watch_busy:
                    app.release_wolvenkit()
            if (state["busy"] is None or listing) and (not watch_busy or seen):
                break
            assert time.monotonic() < deadline, f"still busy: {state['busy']!r}"
            time.sleep(0.05)
        return state, seen, app.wolvenkit_calls()[before:]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def main():
    game = e2e.sample_game()
    scratch = tempfile.mkdtemp(prefix="corvane-e2e-imports-")
    try:
        fixtures = os.path.join(scratch, "fixtures")
        subprocess.run([e2e.built("testkit/samplegame/corvane-sample-game"), "--skin-fixtures", fixtures],
                       check=True, capture_output=True)
        archive = os.path.join(fixtures, "skin_body.archive")
        # the game's walk is not under test here: its loader would add runs to the call log
        app = e2e.Corvane(game=game, wolvenkit=True, env={"TVL_BUILTIN_WALK": "1"})
        cases = Cases(app, scratch, fixtures)
        cases.body("searched", source=archive)
        png = os.path.join(scratch, "Skin Copy.PNG")
        shutil.copy(os.path.join(fixtures, "skin_fixture_d01.png"), png)
        cases.body("in_place", skin=png)
        upper_archive = os.path.join(scratch, "Skin_Body.ARCHIVE")
        shutil.copy(archive, upper_archive)
        marked = upper_archive + "\\" + TEXTURE_MIXED
        marked_folder = cases.body("marked", source=archive, skin=marked)
        cases.body("whole_archive", skin=archive)
        xbm_folder = cases.body("xbm", skin=os.path.join(fixtures, "skin_fixture_d01.xbm"))
        tga = os.path.join(scratch, "skin.tga")
        with open(tga, "wb") as f:
            f.write(b"TGA")
        tga_folder = cases.body("tga", skin=tga)

        failed = True
        try:
            # the lookup's first run is held until a frame has shown it busy
            app.hold_wolvenkit(command="convert", call=1)
            state, seen, calls = cases.start("searched", watch_busy=True)
            assert FINDING in seen and set(seen) <= {FINDING, "Exporting the skin texture..."}, seen
            assert state["view"]["texture_available"] is True, state
            assert calls, "the search ran the CLI"

            state, seen, calls = cases.start("in_place")
            assert (seen, calls) == ([], []), (seen, calls)
            assert state["view"]["texture_available"] is True, state

            state, seen, calls = cases.start("marked")
            assert state["view"]["texture_available"] is True, state
            assert state["status"]["kind"] == "info", state["status"]
            assert read(os.path.join(marked_folder, "skin", "source.txt")) == marked
            assert os.path.isfile(os.path.join(marked_folder, "skin", "skin.png"))
            state, seen, calls = cases.start("marked")
            assert (seen, calls) == ([], []), (seen, calls)
            assert state["view"]["texture_available"] is True, state
            for note in (marked.replace("Skin_Fixture_D01", "skin_fixture_d01"), marked + "\n"):
                with open(os.path.join(marked_folder, "skin", "source.txt"), "w", encoding="utf-8") as f:
                    f.write(note)
                state, seen, calls = cases.start("marked")
                assert calls, f"imported again for the note {note!r}"
                assert read(os.path.join(marked_folder, "skin", "source.txt")) == marked
                assert state["view"]["texture_available"] is True, state

            state, seen, calls = cases.start("whole_archive")
            assert state["view"]["texture_available"] is True, state
            state, seen, calls = cases.start("xbm")
            assert state["view"]["texture_available"] is True, state
            assert os.path.isfile(os.path.join(xbm_folder, "skin", "skin.xbm"))
            app.wait_idle()  # the picture of the settled program, its garments listed
            app.screenshot(name="imported_xbm")

            state, seen, calls = cases.start("tga")
            assert state["view"]["texture_available"] is False, state
            # the error status (the garment listing the load starts reports after it, in the log too)
            failure = f"Could not load the skin texture: {tga} is not a .png, .xbm or .archive"
            assert app.records_since(0, "^" + re.escape(failure) + "$", level="ERROR"), state["status"]
            assert os.listdir(os.path.join(tga_folder, "skin")) == []
            failed = False
        finally:
            app.close(failed=failed)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("skin textures of imported bodies: ok")


if __name__ == "__main__":
    main()
