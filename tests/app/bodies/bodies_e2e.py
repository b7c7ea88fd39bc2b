#!/usr/bin/env python3
"""Loading bodies and shaping them, end to end: corvane on the sample game with the WolvenKit
stand-in and the sample slider sets in its `configs` folder, driven through its agent server.

First start (the stand-in's first runs and the small-breast body's held by its control file
until the test has seen what they show, then let go):
- the start body loads in the background: busy shows the pipeline's progress texts still
  running at the first frame, then null; the status is "Loaded {}", the body, slider set and every slider at its default are in
  get_state, the camera is framed on the first-LOD box of the exported glTF, settings.toml
  holds last_body, and the call log holds the cold export's two runs (unbundle, export);
- set_sliders with a slider, an unknown key and a text value; a value above max stored as
  max; the modified flags; screenshots before and after; reset_sliders;
- with sync_body on, the Chest slider stays with its body and another slider follows to the
  small-breast body and back; that body's cold load shows "Loading {}...", the unbundle and
  export progress texts and null; select_body by " 0 ", "+2", a label in capitals and a depot path
  with "/"; "x" and a call during a load refused;
- the unfitting set refused with the base shape, a damaged file among reload_slider_sets'
  errors, a ".CORVS" file loaded, the selection kept across a reload by its path.
Second start (an imported body in the settings, blur_intimate off):
- the same body loads from the cache with no stand-in run; the imported body (female V's glTF
  without arms, which imported bodies never get) loads at once and is shot unblurred.
Third start (blur_intimate on):
- the same body loads from the cache with no stand-in run;
- the imported body loads at once; its screenshot with blur_intimate differs from the second
  start's unblurred one of the same body only in two bands, the chest and the pelvis (the home
  camera looks at her front); with its .glb removed its load fails with "Could not load {}: ..." and the old body
  stays."""
import glob
import json
import os
import re
import shutil
import struct
import sys
import time
import tomllib

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

FEMALE = "Player body (feminine)"
FEMALE_BIG = "Player body (feminine, big breasts)"
FEMALE_SMALL = "Player body (feminine, small breasts)"
MALE = "Player body (masculine)"
FEMALE_PATH = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh"
BIG_PATH = FEMALE_PATH.replace("__full.mesh", "__full_breast_big.mesh")
IMPORTED = "Sample import"

EXTRACT_TEXT = "Extracting mesh from game archives (WolvenKit unbundle)... This may take a while on the first run."
EXPORT_TEXT = "Exporting mesh to glTF (WolvenKit export)... This may take a while on the first run."
BUSY_REFUSAL = re.compile(r"^busy: .+; poll get_state until busy is null$")
SLIDER_IDS = ["breasts", "waist", "hips", "lower_legs", "smooth_torso", "arms", "nipple_size", "nipple_protrusion"]
SLIDER_KEYS = ["id", "label", "group", "min", "max", "default", "value", "hidden"]

# The stand-in holds the first unbundle and export of the start and the runs of the next body
# (the small-breast body) until the test has seen their busy texts (and refused a second load
# while the small-breast body's runs), then lets them go: each gate is a file in the stand-in's
# folder. The first frame of a start under a loaded machine may come after the start body's
# load is done (its texts are then drained in one frame), so the texts are required of the
# second load. The start body's cold load runs seven unbundles (the mesh, two materials, the
# skin texture, the three arm meshes) and five exports (the mesh, the texture, the arm meshes);
# her reference head, her nipple overlay and her walk run beside them in any order, so a first
# run held at the start may be another loader's, which shows no busy text: that one goes at
# once. The small-breast body's runs are held by its mesh's name.
SMALL_MESH = "t0_000_pwa_base__full_breast_small"
HELD_RUNS = {  # gate file: (rule, the busy text that lets the run go)
    "start-unbundle.gate": ({"command": "unbundle", "call": 1}, "Extracting mesh from game archives (WolvenKit "
                                                                 "unbundle)... This may take a while on the first run."),
    "start-export.gate": ({"command": "export", "call": 1}, "Exporting mesh to glTF (WolvenKit export)... This may "
                                                             "take a while on the first run."),
    "small-unbundle.gate": ({"command": "unbundle", "args_contain": SMALL_MESH}, None),
    "small-export.gate": ({"command": "export", "args_contain": SMALL_MESH}, None),
}
ARM_MESHES = ["a0_000_pwa_base_hq__full.mesh", "a0_000_pwa_base_hq__l.mesh", "a0_000_pwa_base_hq__r.mesh"]
SKIN_TEXTS = ("Finding the skin texture...", "Exporting the skin texture...")
LISTING_TEXT = "Listing the game's garments..."


# [SECTION] helpers

def text_of(app, tool, args=None, error=False):
    result = app.call(tool, args)
    assert bool(result.is_error) == error, f"{tool} {args}: {'not ' if error else ''}an error: {result.content}"
    return result.text


def json_of(app, tool, args=None):
    result = app.call(tool, args)
    assert not result.is_error, f"{tool} {args} failed: {result.content}"
    return result.json()


def sliders_by_id(state):
    return {row["id"]: row for row in state["sliders"]}


def hold_runs(app):
    """Closes every gate of HELD_RUNS and writes the control file that holds their runs."""
    rules = []
    for gate, (rule, _) in HELD_RUNS.items():
        path = os.path.join(app.wolvenkit_dir, gate)
        with open(path, "w", encoding="utf-8"):
            pass
        rules.append(dict(rule, hold_while=path))
    app.write_wolvenkit_control({"rules": rules})


def held(app, gate):
    return os.path.exists(os.path.join(app.wolvenkit_dir, gate))


def let_go(app, *gates):
    """Opens gates of HELD_RUNS: their held runs go on, later runs are not held."""
    for gate in gates:
        try:
            os.remove(os.path.join(app.wolvenkit_dir, gate))
        except FileNotFoundError:
            pass


def let_go_start_runs(app, seen):
    """Opens a start gate once its busy text has been seen, or when its held run is not the
    start body's mesh's (another loader's run, which shows no busy text)."""
    for gate, (rule, text) in HELD_RUNS.items():
        if text is None or not held(app, gate):
            continue
        runs = [call for call in app.wolvenkit_calls() if call["args"][:1] == [rule["command"]]]
        if text in seen or (runs and not mesh_run(runs[0])):
            let_go(app, gate)


def busy_texts(app, first=None, timeout=300.0, on_seen=None):
    """The busy texts get_state shows, each change once, until busy is null (included);
    `on_seen` is called with the texts seen after each look."""
    seen = [] if first is None else list(first) if isinstance(first, list) else [first]
    deadline = time.monotonic() + timeout
    while True:
        busy = app.get_state()["busy"]
        if not seen or seen[-1] != busy:
            seen.append(busy)
        if on_seen is not None:
            on_seen(seen)
        if busy is None:
            return seen
        held_gates = [gate for gate in HELD_RUNS if held(app, gate)]
        assert time.monotonic() < deadline, f"still busy: {seen}; stand-in runs held by {held_gates}"
        time.sleep(0.05)


def in_work(app, path):
    """A path the program wrote, made absolute against its working folder."""
    return os.path.normpath(os.path.join(app.work, path))


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def glb_first_lod_extent(*paths):
    """The largest extent of the box of the first-LOD primitives of glTF binaries together,
    as the program reads them: a primitive is named after its mesh ("{mesh}#{p}" when the mesh
    has more than one), its level is the number after the last "LOD_"; without any level every
    primitive of that file counts."""
    low, high = [float("inf")] * 3, [float("-inf")] * 3
    for path in paths:
        glb_first_lod_box(path, low, high)
    # the axis change to game axes swaps and mirrors axes: it keeps the extents
    return max(f32(high[a] - low[a]) for a in range(3))


def glb_first_lod_box(path, low, high):
    """Widens the box (low, high) by the first-LOD positions of one glTF binary."""
    with open(path, "rb") as f:
        data = f.read()
    magic, _version, _length = struct.unpack_from("<4sII", data, 0)
    assert magic == b"glTF", path
    offset, document, binary = 12, None, None
    while offset < len(data):
        size, kind = struct.unpack_from("<II", data, offset)
        chunk = data[offset + 8:offset + 8 + size]
        if kind == 0x4E4F534A:
            document = json.loads(chunk)
        elif kind == 0x004E4942:
            binary = chunk
        offset += 8 + size
    primitives = []
    for m, mesh in enumerate(document["meshes"]):
        name = mesh.get("name", f"mesh_{m}")
        for p, primitive in enumerate(mesh["primitives"]):
            primitives.append((name if len(mesh["primitives"]) < 2 else f"{name}#{p}", primitive))

    def level(name):
        at = name.rfind("LOD_")
        text = name[at + 4:] if at >= 0 else ""
        text = text[1:] if text.startswith("+") else text
        return int(text) if at >= 0 and text.isdigit() else None

    levels = [level(name) for name, _ in primitives]
    any_level = any(lv is not None for lv in levels)
    for (name, primitive), lv in zip(primitives, levels):
        if any_level and lv != 1:
            continue
        accessor = document["accessors"][primitive["attributes"]["POSITION"]]
        view = document["bufferViews"][accessor["bufferView"]]
        start = view.get("byteOffset", 0) + accessor.get("byteOffset", 0)
        stride = view.get("byteStride", 12)
        for i in range(accessor["count"]):
            point = struct.unpack_from("<3f", binary, start + i * stride)
            for a in range(3):
                low[a], high[a] = min(low[a], point[a]), max(high[a], point[a])


def find_exported(app, name):
    """The file `name` below the program's data folder (the extraction cache)."""
    found = glob.glob(os.path.join(app.data_home, "**", name), recursive=True)
    assert len(found) == 1, (name, found)
    return found[0]


def preview_difference(a, b):
    """How many sampled pixels of the middle of the window differ between two screenshots."""
    assert a.size == b.size
    x0, x1, y0, y1 = a.width // 4, a.width * 3 // 4, a.height // 8, a.height * 7 // 8
    return sum(1 for y in range(y0, y1, 3) for x in range(x0, x1, 3) if a.pixel(x, y) != b.pixel(x, y))


def screenshot(app, name):
    shot = app.screenshot(name=name)
    print(f"{name} screenshot:", os.path.join(e2e.screens_dir(), f"{name}.png"))
    return shot


# [SECTION] first start

def check_start(app):
    # busy: the progress texts of the cold export (those still running at the first frame),
    # then null
    try:
        seen = busy_texts(app, on_seen=lambda texts: let_go_start_runs(app, texts))
    finally:
        let_go(app, "start-unbundle.gate", "start-export.gate")
    print("busy texts at start:", seen)
    # the garment listing the load calls for follows it without an idle frame between
    assert LISTING_TEXT in seen, seen
    loading = seen[:seen.index(LISTING_TEXT)] + [None]
    assert [text for text in loading
            if text not in (f"Loading {FEMALE}...", EXTRACT_TEXT, EXPORT_TEXT, *SKIN_TEXTS)] == [None], seen

    state = e2e.wait_loaded(app, FEMALE)
    assert state["body"] == {"label": FEMALE, "depot_path": FEMALE_PATH, "imported": False, "modified": False,
                             "loading": False}, state["body"]
    assert list(state["slider_set"]) == ["name", "path", "profile"], state["slider_set"]
    assert state["slider_set"]["name"] == e2e.SAMPLE_SLIDER_SET_NAME and state["slider_set"]["profile"] == "female"
    # the folder as listed: `configs` of the working folder
    assert in_work(app, state["slider_set"]["path"]) == app.configs_dir, state["slider_set"]
    assert [row["id"] for row in state["sliders"]] == SLIDER_IDS, state["sliders"]
    for row in state["sliders"]:
        assert list(row) == SLIDER_KEYS, row
        assert row["value"] == row["default"] and row["hidden"] is False, row
    assert sliders_by_id(state)["breasts"]["group"] == "Chest"
    assert state["modified_bodies"] == []

    # the camera: twice the largest extent of the first-LOD box of the exported glTF with her
    # joined arms (the few arm vertices welded onto the arm holes lie inside the body's box)
    glb = find_exported(app, "t0_000_pwa_base__full.glb")
    arms_glb = find_exported(app, "a0_000_pwa_base_hq__full.glb")
    expected = 2.0 * max(glb_first_lod_extent(glb, arms_glb), 0.1)
    camera = state["view"]["camera"]
    # her reference head, when it has arrived by then, widens the view: a head not yet exported
    # when the state was read cannot have been applied
    head_exported = any(mesh_run(call, HEAD_MESH) and call["args"][0] == "export" for call in app.wolvenkit_calls())
    if head_exported:
        assert expected - 1e-5 < camera["distance"] < 1.3 * expected, (camera, expected)
    else:
        assert abs(camera["distance"] - expected) < 1e-5, (camera, expected)
    assert camera["home"] is True

    with open(app.settings_path, "rb") as f:
        assert tomllib.load(f)["last_body"] == FEMALE_PATH

    # the body mesh's cold export: one unbundle and one export name its mesh (the other runs
    # read its materials and fetch its skin texture)
    runs = [call["args"][0] for call in app.wolvenkit_calls()
            if mesh_run(call) and call["args"][0] in ("unbundle", "export")]
    assert runs == ["unbundle", "export"], app.wolvenkit_calls()
    # her three arm meshes are taken out and exported once each
    for arm in ARM_MESHES:
        runs = [call["args"][0] for call in app.wolvenkit_calls()
                if mesh_run(call, arm) and call["args"][0] in ("unbundle", "export")]
        assert runs == ["unbundle", "export"], (arm, app.wolvenkit_calls())
    # her reference head's and her nipple overlay's loaders (no busy state) take their meshes
    # out and export them once each; the next body's runs come after them
    deadline = time.monotonic() + 300
    for mesh in (HEAD_MESH, NIPPLE_MESH):
        while [call["args"][0] for call in app.wolvenkit_calls()
               if mesh_run(call, mesh) and call["args"][0] in ("unbundle", "export")] != ["unbundle", "export"]:
            assert time.monotonic() < deadline, (mesh, app.wolvenkit_calls())
            time.sleep(0.1)
    return glb


NIPPLE_MESH = "i0_000_pwa_base__nipple.mesh"
HEAD_MESH = "h0_000_pwa_c__basehead.mesh"


def mesh_run(call, name="t0_000_pwa_base__full.mesh"):
    escaped = name.replace(".", "\\.")
    return any(name in arg or escaped in arg for arg in call["args"])


def check_slider_tools(app):
    """Returns the screenshot of the body at its defaults."""
    before = screenshot(app, "body_default")
    reply = text_of(app, "set_sliders", {"values": {"breasts": 5, "nope": 0.5, "hips": "wide"}})
    assert reply == "set 1 sliders; unknown or non-numeric: nope, hips", reply
    rows = {row["id"]: row for row in json_of(app, "get_sliders", {})}
    assert rows["breasts"]["value"] == rows["breasts"]["max"] == 1.0, rows["breasts"]
    state = app.get_state()
    assert state["body"]["modified"] is True
    assert state["modified_bodies"] == [FEMALE], state["modified_bodies"]
    assert sliders_by_id(state)["breasts"]["value"] == 1.0

    assert text_of(app, "set_sliders", {"values": {"hips": 1, "waist": 1}}) == "set 2 sliders"
    after = screenshot(app, "body_shaped")
    changed = preview_difference(before, after)
    assert changed > 200, f"only {changed} sampled pixels changed"

    reply = text_of(app, "reset_sliders", {})
    assert reply == "8 sliders reset; the body is no longer modified", reply
    state = app.get_state()
    assert state["body"]["modified"] is False and state["modified_bodies"] == []
    assert all(row["value"] == row["default"] for row in state["sliders"])
    return before


def check_variants_and_select_body(app):
    # sync_body is on: the Chest slider stays with the plain body, the hips follow
    assert text_of(app, "set_sliders", {"values": {"breasts": 0.75, "hips": 0.5}}) == "set 2 sliders"
    reply = text_of(app, "select_body", {"body": "+2"})
    assert reply == f"busy: Loading {FEMALE_SMALL}...", reply
    # a second load is refused while this one runs (the stand-in holds its unbundle)
    refused = text_of(app, "select_body", {"body": " 0 "}, error=True)
    assert BUSY_REFUSAL.match(refused), refused
    state = app.get_state()
    assert state["body"]["label"] == FEMALE and state["body"]["loading"] is True, state["body"]
    # "Loading {}...", the progress texts of the cold export in their order, then null
    # the refusal names the busy text of its moment: on a loaded machine the unbundle may be over
    # before the polling below begins, so it counts as seen
    refused_busy = refused[len("busy: "):refused.rindex("; poll get_state")]
    first = [f"Loading {FEMALE_SMALL}..."] + ([refused_busy] if refused_busy != f"Loading {FEMALE_SMALL}..." else [])
    # each held run goes once its text has been seen
    gates = {EXTRACT_TEXT: "small-unbundle.gate", EXPORT_TEXT: "small-export.gate"}
    try:
        seen = busy_texts(app, first=first, on_seen=lambda texts: let_go(app, *(gates[t] for t in texts if t in gates)))
    finally:
        let_go(app, *gates.values())
    # (the skin texture's search may pass too quickly to be seen)
    assert seen[:3] == [f"Loading {FEMALE_SMALL}...", EXTRACT_TEXT, EXPORT_TEXT] and seen[-1] is None, seen
    assert [text for text in seen[3:-1] if text not in SKIN_TEXTS] == [], seen
    state = e2e.wait_loaded(app, FEMALE_SMALL)
    values = {row["id"]: row["value"] for row in state["sliders"]}
    assert values["breasts"] == 0.0 and values["hips"] == 0.5, values
    # both siblings took the hips; the plain body keeps its stored edits
    assert state["modified_bodies"] == [FEMALE, FEMALE_BIG, FEMALE_SMALL], state["modified_bodies"]

    assert text_of(app, "select_body", {"body": " 0 "}) == f"busy: Loading {FEMALE}..."
    state = e2e.wait_loaded(app, FEMALE)
    values = {row["id"]: row["value"] for row in state["sliders"]}
    assert values["breasts"] == 0.75 and values["hips"] == 0.5, values

    # a label in other letter case, a depot path with "/"
    assert text_of(app, "select_body", {"body": MALE.upper()}) == f"busy: Loading {MALE}..."
    state = e2e.wait_loaded(app, MALE)
    assert state["slider_set"]["profile"] == "male" and [r["id"] for r in state["sliders"]] == SLIDER_IDS
    reply = text_of(app, "select_body", {"body": BIG_PATH.replace("\\", "/")})
    assert reply == f"busy: Loading {FEMALE_BIG}...", reply
    state = e2e.wait_loaded(app, FEMALE_BIG)
    assert state["body"]["depot_path"] == BIG_PATH

    refused = text_of(app, "select_body", {"body": "x"}, error=True)
    assert refused == "no body matches `x`; see list_bodies", refused

    text_of(app, "select_body", {"body": "0"})
    e2e.wait_loaded(app, FEMALE)
    assert text_of(app, "reset_sliders", {}) == "8 sliders reset; the body is no longer modified"


def check_slider_set_files(app):
    configs = app.configs_dir
    sets = json_of(app, "list_slider_sets", {})
    assert [(row["name"], in_work(app, row["path"]), row["selected"]) for row in sets] == [
        (e2e.SAMPLE_SLIDER_SET_NAME, os.path.join(configs, e2e.SAMPLE_SLIDER_SET), True),
        (e2e.UNFITTING_SLIDER_SET_NAME, os.path.join(configs, e2e.UNFITTING_SLIDER_SET), False),
    ], sets

    # the unfitting set: refused, the base shape
    reply = text_of(app, "select_slider_set", {"name": e2e.UNFITTING_SLIDER_SET_NAME}, error=True)
    assert reply.startswith("error: Config does not fit this body: invalid config: config expects vertex counts"), reply
    state = app.get_state()
    assert state["status"]["kind"] == "error" and state["status"]["message"].startswith(
        "Config does not fit this body: "), state["status"]
    assert state["slider_set"]["name"] == e2e.UNFITTING_SLIDER_SET_NAME
    assert state["sliders"] == [] and state["body"]["modified"] is False
    refused = text_of(app, "set_sliders", {"values": {"breasts": 1}}, error=True)
    assert refused == "no slider set is active; load a body first", refused

    # a damaged file and a set whose extension is in capitals; the selection is kept by path
    text_of(app, "select_slider_set", {"name": e2e.SAMPLE_SLIDER_SET_NAME})
    with open(os.path.join(configs, "broken.corvs"), "w", encoding="utf-8") as f:
        f.write("[config\nname = \"Broken\"\n")
    with open(os.path.join(configs, e2e.SAMPLE_SLIDER_SET), encoding="utf-8") as f:
        capitals = f.read().replace(f'name = "{e2e.SAMPLE_SLIDER_SET_NAME}"', 'name = "Capitals"', 1)
    with open(os.path.join(configs, "CAPITALS.CORVS"), "w", encoding="utf-8") as f:
        f.write(capitals)
    reloaded = json_of(app, "reload_slider_sets", {})
    assert list(reloaded) == ["slider_sets", "errors", "selected"], reloaded
    assert reloaded["slider_sets"] == 3, reloaded
    assert len(reloaded["errors"]) == 1 and "broken.corvs" in reloaded["errors"][0], reloaded["errors"]
    assert reloaded["selected"] == e2e.SAMPLE_SLIDER_SET_NAME, reloaded
    names = [row["name"] for row in json_of(app, "list_slider_sets", {})]
    assert names == ["Capitals", e2e.SAMPLE_SLIDER_SET_NAME, e2e.UNFITTING_SLIDER_SET_NAME], names
    state = app.get_state()
    assert state["slider_set"]["name"] == e2e.SAMPLE_SLIDER_SET_NAME
    assert [row["id"] for row in state["sliders"]] == SLIDER_IDS
    # the capitals file works like any other
    text_of(app, "select_slider_set", {"name": "Capitals"})
    state = app.get_state()
    assert state["slider_set"]["name"] == "Capitals" and [row["id"] for row in state["sliders"]] == SLIDER_IDS
    text_of(app, "select_slider_set", {"name": e2e.SAMPLE_SLIDER_SET_NAME})


# [SECTION] second start

def add_imported_body(app, glb):
    """An import folder laid out as the import lays it out (the body mesh at its depot path
    with the glTF export and the no-skin marker beside it), copied from the first start's export, and its record in
    the settings."""
    root = os.path.join(app.data_home, "tavrel", "data", "imported", IMPORTED)
    target = os.path.join(root, *FEMALE_PATH.split("\\"))
    os.makedirs(os.path.dirname(target))
    shutil.copy2(glb[:-len(".glb")] + ".mesh", target)
    shutil.copy2(glb, target[:-len(".mesh")] + ".glb")
    # the marker of a body whose skin texture was looked for and not found: the load starts no
    # skin search (the skin lookup has its own end-to-end test)
    open(target[:-len(".mesh")] + ".diffuse.none", "wb").close()
    with open(app.settings_path, encoding="utf-8") as f:
        text = f.read()
    record = (f"imported_bodies = [{{ label = {json.dumps(IMPORTED)}, depot_path = {json.dumps(FEMALE_PATH)}, "
              f"root = {json.dumps(root)} }}]")
    text, count = re.subn(r"(?m)^imported_bodies = \[\]$", lambda _: record, text)
    assert count == 1, text
    app.write_settings(text)
    with open(app.settings_path, "rb") as f:
        settings = tomllib.load(f)
    assert settings["blur_intimate"] is False and settings["imported_bodies"][0]["label"] == IMPORTED
    return target[:-len(".mesh")] + ".glb"


def turn_blur_on(app):
    with open(app.settings_path, encoding="utf-8") as f:
        text = f.read()
    text, count = re.subn(r"(?m)^blur_intimate = false$", "blur_intimate = true", text)
    assert count == 1, text
    app.write_settings(text)


def load_imported(app):
    """Loads the imported body (at once, no task) and checks what get_state shows of it."""
    reply = text_of(app, "select_body", {"body": IMPORTED.lower()})
    assert reply == f"Loaded {IMPORTED}", reply
    state = app.get_state()
    assert state["busy"] is None and state["body"]["imported"] is True and state["body"]["label"] == IMPORTED
    # the first covering set in path order: CAPITALS.CORVS, left from the first start
    assert state["slider_set"]["name"] == "Capitals" and [row["id"] for row in state["sliders"]] == SLIDER_IDS, \
        (state["slider_set"], state["status"])


HEAD_FITTED = r"^head stand-in: neck at "


def shoot_imported(app, name, timeout=120.0):
    """Loads the imported body and shoots it once the picture is complete: the reference head
    loads in the background after each body (female V's first, then the import's, both from the
    cache), so the shot waits for the import's head to be fitted and then for two pictures in a
    row that are the same."""
    app.wait_for_log(HEAD_FITTED, timeout=timeout)  # female V's head, the start body's
    start = len(app.log_records())
    load_imported(app)
    app.wait_for_log(HEAD_FITTED, timeout=timeout, start=start)
    deadline = time.monotonic() + timeout
    shot = screenshot(app, name)
    while True:
        # each screenshot is a frame of its own: two in a row alike means the picture is still
        previous, shot = shot, screenshot(app, name)
        if preview_difference(previous, shot) == 0:
            return shot
        assert time.monotonic() < deadline, f"the picture of {IMPORTED} did not settle within {timeout:g} s"


def shoot_imported_unblurred(app, runs_before):
    e2e.wait_loaded(app, FEMALE)
    assert len(app.wolvenkit_calls()) == runs_before, app.wolvenkit_calls()[runs_before:]
    shot = shoot_imported(app, "imported_unblurred")
    # back to female V, the next start's body (last_body)
    assert text_of(app, "select_body", {"body": "0"}) == f"busy: Loading {FEMALE}..."
    e2e.wait_loaded(app, FEMALE)
    assert len(app.wolvenkit_calls()) == runs_before, app.wolvenkit_calls()[runs_before:]
    return shot


def check_second_start(app, runs_before, imported_glb, unblurred):
    e2e.wait_loaded(app, FEMALE)
    assert len(app.wolvenkit_calls()) == runs_before, app.wolvenkit_calls()[runs_before:]

    # the imported body loads at once
    blurred = shoot_imported(app, "imported_blurred")
    # the same body, geometry and camera as the second start's unblurred shot: the home camera
    # looks at her front, and only two bands differ, the chest (the nipples) above the pelvis
    x0, x1, y0, y1 = blurred.width // 4, blurred.width * 3 // 4, blurred.height // 8, blurred.height * 7 // 8
    changed = [(x, y) for y in range(y0, y1) for x in range(x0, x1) if blurred.pixel(x, y) != unblurred.pixel(x, y)]
    assert len(changed) > 500, f"only {len(changed)} pixels blurred"
    bands = []  # runs of rows holding changed pixels, split at gaps of more than 20 rows
    for y in sorted({y for _, y in changed}):
        if bands and y - bands[-1][1] <= 20:
            bands[-1][1] = y
        else:
            bands.append([y, y])
    print(f"blurred pixels: {len(changed)} in row bands {bands}")
    assert len(bands) == 2, bands
    for top, bottom in bands:
        xs = [x for x, y in changed if top <= y <= bottom]
        assert bottom - top < blurred.height // 6 and max(xs) - min(xs) < blurred.width // 5, (top, bottom, min(xs), max(xs))

    # without its .glb the load fails and the loaded body stays
    assert text_of(app, "select_body", {"body": "0"}) == f"busy: Loading {FEMALE}..."
    e2e.wait_loaded(app, FEMALE)
    os.remove(imported_glb)
    reply = text_of(app, "select_body", {"body": IMPORTED}, error=True)
    assert reply.startswith(f"error: Could not load {IMPORTED}: "), reply
    state = app.get_state()
    assert state["status"]["kind"] == "error" and state["status"]["message"].startswith(
        f"Could not load {IMPORTED}: "), state["status"]
    assert state["body"]["label"] == FEMALE and state["busy"] is None
    assert len(app.wolvenkit_calls()) == runs_before


def main():
    # the game's walk is not under test here: its loader would add runs to the call log
    # a cold cache: the first run's extraction texts and the stand-in's runs per load are checked
    app = e2e.Corvane(game=e2e.sample_game(), wolvenkit=True, warm=False, configs=e2e.sample_slider_sets(),
                      settings={"sync_body": True}, env={"TVL_BUILTIN_WALK": "1"}, log_filter="info,tavrel::head=debug")
    hold_runs(app)
    with app:
        glb = check_start(app)
        check_slider_tools(app)
        check_variants_and_select_body(app)
        check_slider_set_files(app)
        assert app.stop() == 0
        runs = len(app.wolvenkit_calls())
        imported_glb = add_imported_body(app, glb)
        app.start()
        unblurred = shoot_imported_unblurred(app, runs)
        assert app.stop() == 0
        turn_blur_on(app)
        app.start()
        check_second_start(app, runs, imported_glb, unblurred)
        assert app.stop() == 0
    print("bodies end to end: ok")


if __name__ == "__main__":
    main()
