#!/usr/bin/env python3
"""Body groups, include ticks and the Inspector through the real corvane on the sample game and
the WolvenKit stand-in, over MCP: the start body (female V) gives the golden groups with only
female_v loaded, no ticks and the Inspector's start values; moving one of her sliders ticks her
plain body alone; once the automatic garment listing has run, female V's group counts her ticked
garments (garments_included); male V loaded by " 3 " and edited is ticked too; a second start whose last
body is male V's reports male_v as the loaded group."""
import json
import os
import sys
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."))
from testkit import e2e  # noqa: E402
from testkit.e2e.instance import source_dir  # noqa: E402

FEMALE = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh"
MALE = "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh"
FEMALE_LABEL = "Player body (feminine)"
MALE_LABEL = "Player body (masculine)"


def slider_set_text():
    """One slider, "lift", for both V bodies' plain profiles."""
    text = '[config]\nname = "Groups e2e"\nformat_version = 2\n'
    for name, path in (("female", FEMALE), ("male", MALE)):
        text += (f"\n[[profile]]\nname = \"{name}\"\ndepot_paths = ['{path}']\n"
                 "\n[[profile.region]]\nid = \"all\"\nsubmesh = 0\nselect = \"all\"\n"
                 "\n[[profile.slider]]\nid = \"lift\"\nlabel = \"Lift\"\nmin = 0.0\nmax = 1.0\ndefault = 0.0\n"
                 "\n[[profile.slider.key]]\nat = 1.0\n"
                 "\n[[profile.slider.key.op]]\nkind = \"transform\"\nregion = \"all\"\ntranslate = [0, 0, 0.01]\n")
    return text


def golden_groups(loaded, garments_included):
    """The golden groups with `loaded` marked, and the listed group's garment count (the golden
    holds none: no garment is listed before the automatic listing)."""
    with open(os.path.join(source_dir(), "tests", "app", "bodies", "golden", "groups.json"), encoding="utf-8") as f:
        groups = json.load(f)
    for group in groups:
        group["loaded"] = group["group"] == loaded
        if group["group"] == loaded:
            group["wardrobe"]["garments_included"] = garments_included
    return groups


def listed_garments(app):
    """The ticked garments list_garments shows once the listing has run."""
    state = app.wait_listed(timeout=300)
    assert state["status"]["message"].startswith("Found "), state["status"]
    result = app.call("list_garments", {})
    assert not result.is_error, result.content
    # a garment left out (a reason in `not_refit`) shows unticked but keeps its tick in the selection:
    # every garment is ticked before anyone unticks one
    return [row for row in result.json() if row["include"] or row["not_refit"]]


def group(state, group_id):
    return next(g for g in state["groups"] if g["group"] == group_id)


def with_slider_set(app):
    folder = os.path.join(app.config_home, "tavrel", "configs")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "groups.corvs"), "w", encoding="utf-8") as f:
        f.write(slider_set_text())
    return app


def loaded_state(app, label, timeout=300):
    """Polls get_state until the body `label` has loaded; the garment listing its load starts
    may still run (female V's is waited for where her garments count)."""
    deadline = time.monotonic() + timeout
    while True:
        state = app.get_state()
        body = state["body"]
        if body is not None and body["label"] == label and not body["loading"]:
            return state
        assert time.monotonic() < deadline, (state["body"], state["status"], state["busy"])
        time.sleep(0.2)


def main():
    game = e2e.sample_game(ep1=True)
    with with_slider_set(e2e.Corvane(game=game, wolvenkit=True)) as app:
        loaded_state(app, FEMALE_LABEL)
        ticked = listed_garments(app)
        assert len(ticked) > 0
        state = app.get_state()
        assert state["groups"] == golden_groups("female_v", len(ticked)), json.dumps(state["groups"], indent=1)[:2000]
        assert state["included_bodies"] == [] and state["active_bodies"] == []
        inspector = state["inspector"]
        assert inspector["pick"] is None and inspector["radius"] == 0.07999999821186066, inspector
        assert inspector["region_toml"] == "", inspector

        assert not app.call("set_sliders", {"values": {"lift": 0.5}}).is_error
        state = app.get_state()
        assert state["included_bodies"] == [FEMALE_LABEL], state["included_bodies"]
        assert state["active_bodies"] == state["included_bodies"]
        assert group(state, "female_v")["include"] == "some"

        result = app.call("select_body", {"body": " 3 "})
        assert not result.is_error, result.content
        state = loaded_state(app, MALE_LABEL)
        assert not app.call("set_sliders", {"values": {"lift": 1.0}}).is_error
        state = app.get_state()
        assert state["included_bodies"] == [FEMALE_LABEL, MALE_LABEL], state["included_bodies"]
        assert group(state, "male_v")["include"] == "all"
        assert group(state, "female_v")["include"] == "some"
        assert [g["group"] for g in state["groups"] if g["loaded"]] == ["male_v"]

    with with_slider_set(e2e.Corvane(game=game, wolvenkit=True, settings={"last_body": MALE})) as app:
        state = loaded_state(app, MALE_LABEL)
        assert [g["group"] for g in state["groups"] if g["loaded"]] == ["male_v"], state["groups"]
        assert state["included_bodies"] == []
    print("body groups end to end: ok")


if __name__ == "__main__":
    main()
