#!/usr/bin/env python3
"""Project files and slider-set files over the agent tools, end to end: corvane on the sample
game with the WolvenKit stand-in, the sample slider set (with a delta file added to it) in the
user slider-set folder, one program start.

- after the start body loads the project is "(Unsaved)" without unsaved changes; one slider
  moved makes it unsaved, and new_project without discard is refused;
- save_project to a path without extension writes "<path>.corv" (tomllib reads it), the title
  becomes the file name; reset_sliders adds "*"; open_project with discard brings the value
  back once busy is null, reporting "Opened {}";
- save_project into the game folder is refused and writes nothing;
- export_sliders writes the set and its delta file beside the chosen path;
- import_sliders of a set for other bodies whose file sorts before the selected set's reports
  "Imported sliders "{}" for {}", and the next save_project holds the same set and values;
- SIGTERM ends the program with status 0 even with unsaved changes."""
import os
import sys
import tomllib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

FEMALE = "Player body (feminine)"
NPC_PATH = "base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh"
DELTA = "deltas\\hips.tvld"
EMPTY_DELTA = b"TVLD" + (1).to_bytes(4, "little") + (0).to_bytes(4, "little")

NPC_SET = f"""[config]
name = "Woman set"
format_version = 2

[[profile]]
name = "woman average"
depot_paths = ['{NPC_PATH}']

[[profile.region]]
id = "all"
submesh = 0
select = "all"

[[profile.slider]]
id = "hips"
label = "Hips"
min = -1
max = 1
default = 0

[[profile.slider.key]]
at = 1

[[profile.slider.key.op]]
kind = "transform"
region = "all"
translate = [0, 0, 0.01]
"""


def text_of(app, tool, args=None, error=False):
    result = app.call(tool, args)
    assert bool(result.is_error) == error, f"{tool} {args}: {'not ' if error else ''}an error: {result.content}"
    return result.text


def with_delta(text):
    """The sample set with an empty delta file named by the first key of its hips slider."""
    at = text.index('id = "hips"')
    at = text.index("[[profile.slider.key.op]]", at)
    return text[:at] + f"[[profile.slider.key.op]]\nkind = \"delta\"\nfile = '{DELTA}'\n\n" + text[at:]


def read_toml(path):
    with open(path, "rb") as f:
        return tomllib.load(f)


def hips_of(state):
    return next(row["value"] for row in state["sliders"] if row["id"] == "hips")


def main():
    game = e2e.sample_game()
    app = e2e.Corvane(game=game, wolvenkit=True)
    try:
        # the sample set, with a delta file, in the user slider-set folder
        user_sets = os.path.join(app.config_home, "tavrel", "configs")
        os.makedirs(os.path.join(user_sets, "deltas"))
        with open(os.path.join(e2e.sample_slider_sets(), e2e.SAMPLE_SLIDER_SET), encoding="utf-8") as f:
            sample_text = with_delta(f.read())
        sample_path = os.path.join(user_sets, e2e.SAMPLE_SLIDER_SET)
        with open(sample_path, "w", encoding="utf-8") as f:
            f.write(sample_text)
        with open(os.path.join(user_sets, "deltas", "hips.tvld"), "wb") as f:
            f.write(EMPTY_DELTA)
        out = os.path.join(app.root, "out")
        os.makedirs(out)
    except BaseException:
        app.close()
        raise
    with app:
        run(app, game, sample_path, sample_text, out)


def run(app, game, sample_path, sample_text, out):
    state = app.wait_idle(300.0)
    assert state["body"] is not None and state["body"]["label"] == FEMALE, state["body"]
    assert state["slider_set"]["name"] == e2e.SAMPLE_SLIDER_SET_NAME, state["slider_set"]
    assert state["project"] is None and state["project_title"] == "(Unsaved)", state["project_title"]
    assert state["unsaved_changes"] is False

    # one slider moved: unsaved, and New needs discard
    text_of(app, "set_sliders", {"values": {"hips": 0.5}})
    state = app.get_state()
    assert state["unsaved_changes"] is True and state["project_title"] == "(Unsaved)"
    assert text_of(app, "new_project", {}, error=True) == \
        "(Unsaved) has unsaved changes; save_project, or pass discard: true"

    # Save As to a path without extension
    project = os.path.join(out, "mine")
    assert text_of(app, "save_project", {"path": project}) == f"Saved {project}.corv"
    project += ".corv"
    state = app.get_state()
    assert state["project"] == project and state["project_title"] == "mine.corv", state["project_title"]
    assert state["unsaved_changes"] is False
    saved = read_toml(project)
    assert saved["format_version"] == 4 and saved["body"]["label"] == FEMALE, saved["body"]
    assert saved["config"] == {"name": e2e.SAMPLE_SLIDER_SET_NAME, "path": sample_path}, saved["config"]
    assert saved["values"]["hips"] == 0.5, saved["values"]

    # a reset marks it, opening it again brings the value back
    text_of(app, "reset_sliders", {})
    assert app.get_state()["project_title"] == "mine.corv*"
    text_of(app, "open_project", {"path": project, "discard": True})
    state = app.wait_idle(300.0)
    assert state["status"] == {"kind": "info", "message": f"Opened {project}"}, state["status"]
    assert hips_of(state) == 0.5 and state["project_title"] == "mine.corv" and state["unsaved_changes"] is False

    # the game folder is refused
    inside = os.path.join(game, "archive", "pc", "mine")
    answer = text_of(app, "save_project", {"path": inside}, error=True)
    assert answer.startswith("error: unsupported: refusing to write "), answer
    assert not os.path.exists(inside + ".corv") and not os.path.exists(inside + ".corv.tmp")
    assert app.get_state()["project"] == project

    # export with the delta file
    exported = os.path.join(out, "shared", "body")
    answer = text_of(app, "export_sliders", {"path": exported})
    assert answer == f"Exported sliders \"{e2e.SAMPLE_SLIDER_SET_NAME}\" to {exported}.corvs", answer
    with open(exported + ".corvs", encoding="utf-8") as f:
        assert f.read() == sample_text
    with open(os.path.join(out, "shared", "deltas", "hips.tvld"), "rb") as f:
        assert f.read() == EMPTY_DELTA

    # import a set for other bodies that sorts before the selected one: the body keeps its set
    # and its values
    source = os.path.join(out, "a_woman.corvs")
    with open(source, "w", encoding="utf-8") as f:
        f.write(NPC_SET)
    text_of(app, "set_sliders", {"values": {"waist": -0.25}})
    answer = text_of(app, "import_sliders", {"path": source})
    assert answer == "Imported sliders \"Woman set\" for woman average", answer
    state = app.get_state()
    assert state["slider_set"]["name"] == e2e.SAMPLE_SLIDER_SET_NAME and hips_of(state) == 0.5, state["slider_set"]
    assert text_of(app, "save_project", {}) == f"Saved {project}"
    saved = read_toml(project)
    assert saved["config"] == {"name": e2e.SAMPLE_SLIDER_SET_NAME, "path": sample_path}, saved["config"]
    assert saved["values"]["hips"] == 0.5 and saved["values"]["waist"] == -0.25, saved["values"]
    assert os.path.exists(os.path.join(app.config_home, "tavrel", "configs", "a_woman.corvs"))
    # a terminated program ends even with unsaved changes: only closing the window is held
    text_of(app, "set_sliders", {"values": {"hips": -0.5}})
    assert app.get_state()["unsaved_changes"] is True
    assert app.stop() == 0


if __name__ == "__main__":
    main()
