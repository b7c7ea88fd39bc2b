#!/usr/bin/env python3
"""The README's first steps, followed in the window as a new user would: corvane started in a
clean HOME on a private copy of the sample game with the WolvenKit stand-in and the sample
slider sets, every step a click or a key through the agents' UI driving (ui_click_label,
ui_click, ui_type, ui_key), none through the agents' shortcuts:

1. the Body dropdown picks male V, who loads;
2. the Body tab: a value typed into a slider's box moves the slider;
3. the Wardrobe tab lists garments and one picked is previewed; the Physics and Inspector tabs
   open;
4. BUILD opens the Build pane; its Deploy tab's DEPLOY MOD installs the mod into the game
   folder, and its Export tab offers Export....

The settings turn the agent server on (the README's settings-file way), as the driving needs.
The cache starts as the sample game's warm one (the private copy holds its bytes): what a first
run extracts is checked by the scripts that start cold, these steps are the user's clicks."""
import glob
import os
import sys
import tempfile

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."))
from testkit import e2e  # noqa: E402

FEMALE = "Player body (feminine)"
MALE = "Player body (masculine)"
TIMEOUT = 300.0


def drive(app, tool, args):
    result = app.call(tool, args)
    assert not result.is_error, f"{tool} {args}: {result.text}"
    return result.json()


def click(app, label, role, window="main"):
    drive(app, "ui_wait", {"window": window, "label": label, "role": role, "timeout_ms": 30000})
    return drive(app, "ui_click_label", {"window": window, "label": label, "role": role})


def rows(app, **query):
    result = app.call("ui_find", dict(query, window="main"))
    assert not result.is_error, result.text
    return [row for row in result.json()["widgets"] if row.get("visible")]


def state_until(app, predicate, what):
    return e2e.poll_state(app.get_state, predicate, what, TIMEOUT)


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-readme-") as scratch:
        game = e2e.private_game(os.path.join(scratch, "game"))
        with e2e.Corvane(game=game, wolvenkit=True, configs=e2e.sample_slider_sets(), warm=True) as app:
            e2e.wait_loaded(app, FEMALE, TIMEOUT)

            # 1. the Body dropdown
            click(app, "body", "combobox")
            click(app, MALE, "listitem")
            e2e.wait_loaded(app, MALE, TIMEOUT)
            print("1. the Body dropdown picked male V")

            # 2. the Body tab: a value typed into a slider's box
            click(app, "Body", "tab")
            box = next(r for r in sorted(rows(app, role="spinbutton"), key=lambda r: r["rect"]["y"]) if r["enabled"])
            low, high = box["range"] if box.get("range") else (0.0, 1.0)
            typed = round(low + 0.4 * (high - low), 2)
            drive(app, "ui_click", {"x": box["center"][0], "y": box["center"][1]})
            drive(app, "ui_key", {"key": "Ctrl+A"})
            drive(app, "ui_type", {"text": f"{typed:.2f}"})
            drive(app, "ui_key", {"key": "Enter"})
            state_until(app, lambda s: any(abs(row["value"] - typed) < 1e-3 for row in s["sliders"]),
                        f"a slider at {typed}")
            print(f"2. `{box['label']}` typed to {typed}")

            # 3. the Wardrobe tab: a garment picked is previewed; the Physics and Inspector tabs
            click(app, "Wardrobe", "tab")
            state_until(app, lambda s: s["wardrobe"]["listed"], "the garments listed")
            garments = [r for r in rows(app, role="listitem") if r["label"]]
            assert garments, "the Wardrobe tab lists no garment"
            drive(app, "ui_click", {"x": garments[0]["center"][0], "y": garments[0]["center"][1]})
            state = state_until(app, lambda s: s["wardrobe"]["preview"] is not None, "a garment previewed")
            print(f"3. Wardrobe: {len(garments)} garments, previewing {state['wardrobe']['preview']}")
            click(app, "Physics", "tab")
            click(app, "Inspector", "tab")

            # 4. BUILD: Deploy, then the Export tab
            click(app, "BUILD", "button")
            state_until(app, lambda s: s["windows"]["build"] is True, "the Build pane open")
            click(app, "DEPLOY MOD", "button")
            state = state_until(app, lambda s: s["busy"] is None and s["status"]["message"].startswith("Deployed "),
                                "the deploy")
            archives = glob.glob(os.path.join(game, "archive", "pc", "mod", "*.archive")) + \
                glob.glob(os.path.join(game, "mods", "*", "archives", "*.archive"))
            assert archives, f"no mod in the game folder; status {state['status']}"
            print(f"4. {state['status']['message']}")
            click(app, "Export", "tab")
            drive(app, "ui_wait", {"label": "EXPORT...", "role": "button", "timeout_ms": 30000})
            print("   the Export tab offers EXPORT...")
            assert app.stop() == 0
    print("README steps: ok")


if __name__ == "__main__":
    main()
