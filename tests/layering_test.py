#!/usr/bin/env python3
"""The layering of the source folders: every #include points down the order, never up and never
sideways between feedback and update, and the layers under the GUI never include window, GL or
ImGui headers. Inside app/ the same holds for its floors, told by path, and its rooms (see APP_FLOORS and
APP_STACK).

    layering_test.py SOURCE_DIR         checks the tree; prints each offending include and exits 1
    layering_test.py --self-test        plants offending includes in a scratch tree and checks that
                                        each one is reported (and a clean tree is not)
    layering_test.py --app-arrows DIR   lists which app/ rooms include which, the rooms that
                                        include one another in a cycle, and the two-way pairs
    layering_test.py --app-pending DIR  prints every upward include inside app/ in the form of
                                        tests/layering_app_pending.txt
    layering_test.py --rings DIR        prints every include ring inside a room, in the form of
                                        tests/layering_rings_pending.txt

Inside every room (a folder of a top layer, or an app/ room) the modules (a header and its
source together) include one another in no ring: one of them must sit below the other.
"""
import os
import re
import sys
import tempfile

# What each top folder may include besides itself. Folders not named here (testkit, tests,
# bench, fuzz) sit above everything and may include any of them.
ALLOWED = {
    "core": set(),
    "platform": {"core"},
    "net": {"core"},
    "mcp": {"core"},
    "red4": {"core", "platform"},
    "feedback": {"net", "core", "platform"},
    "update": {"net", "core", "platform"},
    "gui": {"core", "platform"},
    "app": {"gui", "mcp", "feedback", "update", "net", "red4", "core", "platform"},
}
# Window, GL and immediate-mode GUI headers, kept to gui/ and app/.
GUI_HEADER = re.compile(r"^(SDL2?/|SDL[_.]|epoxy/|GL/|GLES|imgui|backends/imgui)")
GUI_LAYERS = {"gui", "app"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inl")

# The floors of app/, lowest first; a file's floor is told by its path: app/render/,
# app/model/<feature>/, app/base/, app/kit/, the features' folders app/<feature>/, app/shell/,
# and app/main.cpp. A floor includes only floors below it.
APP_FLOORS = ["render", "model", "base", "kit", "feature", "shell", "main"]
# The rooms of app/, lowest first: each folder is one room (a feature's folder with everything
# below it; each folder of model/, kit/ and shell/), and so is each module (a header and its
# source together) at the root of base/ and shell/. A room includes only rooms before it here.
APP_STACK = [
    # render: the 3D preview engine (renderer and its records, blur, scan, panel, the build's
    # banner, rig, springs), over the GUI layer alone
    "render",
    # model: the features' state records, plain data and the functions over them alone
    "model/project", "model/settings", "model/preview", "model/bodies", "model/wardrobe", "model/build",
    "model/feedback", "model/updates", "model/windows", "model/main_window", "model/agent",
    # base: the App record and what it is built of; the task starter and the body-keyed loaders
    # over it; the status row; the agents' synthetic input handed to each window before its frame
    "base/logging", "base/host_ctx", "base/status", "base/jobs", "base/environment", "base/app", "base/tasks", "base/body_loader",
    "base/status_row", "base/drive_input",
    # kit: the windows' frame and file dialogs, the settings file and folders, and the agents'
    # tool kit (argument readers, replies, value writers, the dispatcher, the request pump)
    "kit/windows", "kit/settings", "kit/agent",
    # the features over the App, each with its agent tools and windows; then the build, which
    # copies what it needs out of every feature's state; the services' flows: feedback, updates
    "bodies", "preview", "wardrobe", "project", "build", "feedback", "updates",
    # shell: the Settings window (which reaches into every feature), the main window's chrome,
    # the prompts over it and their answers, what gathers every feature (the state snapshot,
    # the tool table, the job pump), the central pane, the open windows drawn in order, the
    # frame, the App's creation and the entry
    "shell/settings_window", "shell/main_window", "shell/prompts", "shell/state_snapshot", "shell/tool_table",
    "shell/job_pump", "shell/central_pane", "shell/show_windows", "shell/frame", "shell/startup", "shell/entry",
    "main",
]
# The folders at app/'s root that are floors; any other folder is a feature's.
FLOOR_FOLDERS = {"render", "model", "base", "kit", "shell"}
# The rooms of shell/ that are folders (its other rooms are modules at its root).
SHELL_FOLDER_ROOMS = {"shell/settings_window", "shell/main_window", "shell/prompts"}


def app_floor(room):
    """The floor of an app/ room, from its path."""
    first = room.split("/", 1)[0]
    if first in FLOOR_FOLDERS:
        return first
    return "main" if room == "main" else "feature"


def room_is_module(room):
    """True for the rooms that are one module: base/'s and shell/'s root modules, and main."""
    return room == "main" or app_floor(room) == "base" or (app_floor(room) == "shell" and room not in SHELL_FOLDER_ROOMS)


APP_RANK = {room: rank for rank, room in enumerate(APP_STACK)}
assert all(APP_FLOORS.index(app_floor(a)) <= APP_FLOORS.index(app_floor(b)) for a, b in zip(APP_STACK, APP_STACK[1:])), \
    "APP_STACK must list the rooms floor by floor"
# Upward includes inside app/ not yet moved out of the way, one "file -> header" a line; an
# entry that no longer occurs is itself reported, so the list only shrinks.
APP_PENDING_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layering_app_pending.txt")
# Include rings inside a room not yet broken, one ring a line (its modules, blank-separated); an
# entry that no longer occurs is itself reported, so the list only shrinks.
RINGS_PENDING_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layering_rings_pending.txt")


def app_room(path):
    """The room of a path below app/ ("bodies/tools.cpp" -> "bodies", "model/bodies/body.h" ->
    "model/bodies", "base/jobs.h" -> "base/jobs", "shell/prompts/prompts.h" -> "shell/prompts")."""
    parts = path.replace(os.sep, "/").split("/")
    stem = os.path.splitext(parts[-1])[0]
    if len(parts) == 1:
        return stem
    if parts[0] == "render":
        return "render"
    if parts[0] == "base" or (parts[0] == "shell" and len(parts) == 2):
        return f"{parts[0]}/{stem}"
    if parts[0] in FLOOR_FOLDERS:
        return "/".join(parts[:2])
    return parts[0]


def source_includes(top):
    """Every #include below the folder top as (path, line number, match), in path order."""
    for folder, subfolders, files in os.walk(top):
        subfolders.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if match:
                        yield path, number, match


def app_includes(root):
    """Every include of an app/ header by an app/ file: (file, line, header, text), in path order."""
    found = []
    for path, number, match in source_includes(os.path.join(root, "app")):
        if match.group(1) == '"' and match.group(2).startswith("app/"):
            found.append((os.path.relpath(path, root).replace(os.sep, "/"), number,
                          match.group(2), match.group(0).strip()))
    return found


def app_upward_includes(root):
    """The includes inside app/ whose room stands above the including file's room."""
    return [(where, number, header, text) for where, number, header, text in app_includes(root)
            if APP_RANK.get(app_room(header[len("app/"):]), -1) > APP_RANK.get(app_room(where[len("app/"):]), len(APP_STACK))]


def app_offences(root, pending):
    """Every include inside app/ that points up the app stack and is not in `pending` (a set
    of "file -> header" texts), each room that has no place in the stack, and each pending
    entry that no longer occurs; as 'file:line: text' lines."""
    found = []
    seen = set()
    for where, number, header, text in app_includes(root):
        room = app_room(where[len("app/"):])
        target = app_room(header[len("app/"):])
        if room not in APP_RANK:
            found.append(f"{where}:{number}: app room `{room}` has no place in the app stack")
            continue
        if target not in APP_RANK:
            found.append(f"{where}:{number}: app room `{target}` has no place in the app stack: {text}")
            continue
        if APP_RANK[target] <= APP_RANK[room] or target == room:
            continue
        key = f"{where} -> {header}"
        if key in pending:
            seen.add(key)
            continue
        found.append(f"{where}:{number}: app room {room} (floor {app_floor(room)}) may not include {target} "
                     f"(floor {app_floor(target)}), which stands above it: {text}")
    for key in sorted(pending - seen):
        found.append(f"{APP_PENDING_FILE}: no longer occurs, remove it: {key}")
    return found


def read_pending(path):
    """The pending upward includes listed in `path` (none when it does not exist)."""
    if not os.path.exists(path):
        return set()
    with open(path, encoding="utf-8") as listing:
        return {line.strip() for line in listing if line.strip() and not line.startswith("#")}


def app_arrows(root):
    """The rooms' include arrows: room -> {room it includes: [file:line -> header, ...]}."""
    arrows = {}
    for where, number, header, _ in app_includes(root):
        room = app_room(where[len("app/"):])
        target = app_room(header[len("app/"):])
        arrows.setdefault(room, {})
        if target != room:
            arrows[room].setdefault(target, []).append(f"{where}:{number} -> {header}")
    return arrows


def cycle_groups(arrows):
    """The groups of rooms that include one another in a cycle (strongly connected, more than one)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(room):
        index[room] = low[room] = len(index)
        stack.append(room)
        on_stack.add(room)
        for target in sorted(arrows.get(room, {})):
            if target not in index:
                visit(target)
                low[room] = min(low[room], low[target])
            elif target in on_stack:
                low[room] = min(low[room], index[target])
        if low[room] == index[room]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == room:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    rooms = sorted(set(arrows) | {t for targets in arrows.values() for t in targets})
    for room in rooms:
        if room not in index:
            visit(room)
    return groups


def module_of(path):
    """The module of a source path: the path without its suffix ("red4/game/install.cpp" ->
    "red4/game/install"), so a header and its source are one."""
    return os.path.splitext(path)[0].replace(os.sep, "/")


def room_includes(root):
    """module -> {modules of the same room it includes}, over every top layer. A room is the
    folder a file lies in (each file at app/'s root is a room of its own)."""
    graph = {}
    for layer in sorted(ALLOWED):
        for path, _, match in source_includes(os.path.join(root, layer)):
            where = os.path.relpath(path, root).replace(os.sep, "/")
            module = module_of(where)
            graph.setdefault(module, set())
            if match.group(1) != '"':
                continue
            header = match.group(2)
            target = module_of(header if "/" in header else os.path.join(os.path.dirname(where), header))
            if target == module or not os.path.exists(os.path.join(root, header if "/" in header else
                                                                  os.path.join(os.path.dirname(where), header))):
                continue
            if ring_room(target) == ring_room(module):
                graph[module].add(target)
    return graph


def ring_room(module):
    """The room a module sits in for the ring check."""
    if module.startswith("app/"):
        return "app/" + app_room(module[len("app/"):])
    return os.path.dirname(module)


def rings(root):
    """The include rings inside rooms: each a sorted list of modules that include one another."""
    return cycle_groups({module: {target: [] for target in targets} for module, targets in room_includes(root).items()})


def ring_text(ring):
    return " ".join(ring)


def ring_offences(root, pending):
    """Each ring not in `pending` (a set of ring texts), with the files of its modules, and each
    pending entry that no longer occurs."""
    found = []
    seen = set()
    for ring in rings(root):
        text = ring_text(ring)
        if text in pending:
            seen.add(text)
            continue
        files = [f"{module}{suffix}" for module in ring for suffix in (".h", ".cpp")
                 if os.path.exists(os.path.join(root, module + suffix))]
        found.append(f"{files[0]}: the files of room {ring_room(ring[0])} include one another in a ring: {', '.join(files)}")
    for text in sorted(pending - seen):
        found.append(f"{RINGS_PENDING_FILE}: no longer occurs, remove it: {text}")
    return found


def print_app_arrows(root):
    arrows = app_arrows(root)
    rooms = sorted(set(arrows) | {t for targets in arrows.values() for t in targets},
                   key=lambda room: (APP_RANK.get(room, len(APP_STACK)), room))
    for room in rooms:
        print(f"{room:14} -> {', '.join(sorted(arrows.get(room, {}), key=lambda t: (APP_RANK.get(t, 99), t)))}")
    count = sum(len(files) for targets in arrows.values() for files in targets.values())
    up = sum(len(files) for room, targets in arrows.items() for target, files in targets.items()
             if APP_RANK.get(target, -1) > APP_RANK.get(room, -1))
    pairs = sorted((a, b) for a in arrows for b in arrows[a] if a < b and a in arrows.get(b, {}))
    groups = cycle_groups(arrows)
    print(f"{len(rooms)} rooms; {sum(len(t) for t in arrows.values())} room arrows from {count} includes, "
          f"{up} of them up the stack; {len(pairs)} two-way pairs")
    for group in groups:
        print(f"cycle group of {len(group)}: {', '.join(group)}")
    for a, b in pairs:
        print(f"two-way: {a} <-> {b}")
    for ring in rings(root):
        print(f"ring in room {ring_room(ring[0])}: {', '.join(ring)}")
    return 0


def offences(root, pending=None, rings_pending=None):
    """Every offending include below root as 'file:line: text' lines, in path order, then every
    include ring inside a room."""
    found = []
    if pending is None:
        pending = read_pending(APP_PENDING_FILE)
    if rings_pending is None:
        rings_pending = read_pending(RINGS_PENDING_FILE)
    if os.path.isdir(os.path.join(root, "app")):
        found += app_offences(root, pending)
    found += ring_offences(root, rings_pending)
    for layer in sorted(ALLOWED):
        for path, number, match in source_includes(os.path.join(root, layer)):
            reason = judge(layer, match.group(1), match.group(2))
            if reason:
                where = os.path.relpath(path, root)
                found.append(f"{where}:{number}: {reason}: {match.group(0).strip()}")
    return found


def judge(layer, bracket, header):
    """Why `layer` may not include `header`, or None when it may."""
    if bracket == "<":
        if layer not in GUI_LAYERS and GUI_HEADER.match(header):
            return f"{layer} includes a GUI header"
        return None
    target = header.split("/", 1)[0]
    if "/" not in header or target not in ALLOWED or target == layer:
        return None
    if target not in ALLOWED[layer]:
        return f"{layer} may not include {target}"
    return None


def self_test():
    plants = {
        "core/base/a.h": '#include "app/base/logging.h"\n',
        "red4/game/b.cpp": '#include "feedback/report.h"\n',
        "feedback/c.cpp": '#include "update/manifest.h"\n',
        "update/d.cpp": '#include "feedback/log_tail.h"\n',
        "net/e.cpp": '#include "red4/error.h"\n',
        "red4/f.cpp": "#include <SDL2/SDL.h>\n",
        "core/g.h": "  #  include <imgui.h>\n",
        "mcp/h.cpp": '#include "gui/host.h"\n',
    }
    allowed = {
        "app/ok.cpp": '#include "gui/host.h"\n#include "red4/error.h"\n#include <SDL2/SDL.h>\n',
        "update/ok.cpp": '#include "net/http.h"\n#include "core/base/text.h"\n',
        "feedback/ok.cpp": '#include "platform/process.h"\n#include "report.h"\n#include <png.h>\n',
        "red4/ok.cpp": '#include "red4/glb/mesh.h"\n#include <glm/vec3.hpp>\n',
    }
    # One upward include planted in every app room below the top, each on its own line 2; and
    # includes that point down the app stack, inside one room and to a pending entry.
    app_plants = {}
    for rank, room in enumerate(APP_STACK[:-1]):
        above = APP_STACK[rank + 1]
        header = f"app/{above}.h" if room_is_module(above) else f"app/{above}/x.h"
        name = f"app/{room}.cpp" if room_is_module(room) else f"app/{room}/planted.cpp"
        app_plants[name] = f'#include "core/base/text.h"\n#include "{header}"\n'
    app_allowed = {
        "app/bodies/ok.cpp": '#include "app/base/app.h"\n#include "app/model/settings/settings.h"\n#include "app/bodies/y.h"\n'
                             '#include "app/model/bodies/body.h"\n#include "app/project/open.h"\n#include "app/render/rig.h"\n',
        "app/model/wardrobe/ok.h": '#include "app/model/bodies/body.h"\n#include "app/render/renderer.h"\n#include "gui/host.h"\n',
        "app/kit/agent/ok.cpp": '#include "app/wardrobe/tools.h"\n#include "app/kit/windows/frames.h"\n',
        "app/shell/prompts/ok.cpp": '#include "app/shell/main_window/menu_bar.h"\n#include "app/bodies/tools.h"\n',
    }
    # a root file that has no place in the stack is reported at its first app include
    app_unplaced = {"app/frame_ok.cpp": '#include "app/base/app.h"\n', "app/shell/extra/x.cpp": '#include "app/base/app.h"\n'}
    app_pending = {"app/bodies/ok.cpp -> app/project/open.h", "app/kit/agent/ok.cpp -> app/wardrobe/tools.h"}
    stale = "app/kit/agent/ok.cpp -> app/shell/frame.h"
    # A ring of three modules inside one room (reported at its first file, naming all its files),
    # a chain inside a room and a two-way pair across rooms that are no ring of a room, and a
    # pending ring that no longer occurs.
    ring_plants = {
        "core/morph/ring_a.h": '#include "core/morph/ring_b.h"\n',
        "core/morph/ring_a.cpp": '#include "core/morph/ring_a.h"\n',
        "core/morph/ring_b.h": "#pragma once\n",
        "core/morph/ring_b.cpp": '#include "core/morph/ring_b.h"\n#include "ring_c.h"\n',
        "core/morph/ring_c.h": "#pragma once\n",
        "core/morph/ring_c.cpp": '#include "core/morph/ring_a.h"\n',
    }
    ring_allowed = {
        "red4/game/chain_a.h": '#include "red4/game/chain_b.h"\n',
        "red4/game/chain_b.h": "#pragma once\n",
        "red4/game/chain_b.cpp": '#include "red4/game/chain_b.h"\n#include "red4/glb/other.h"\n',
        "red4/glb/other.h": "#pragma once\n",
        "red4/glb/other.cpp": '#include "red4/game/chain_a.h"\n',
    }
    stale_ring = "core/base/gone_a core/base/gone_b"
    with tempfile.TemporaryDirectory() as root:
        for files in (plants, allowed, app_plants, app_allowed, app_unplaced, ring_plants, ring_allowed):
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w") as out:
                    out.write(text)
        found = offences(root, app_pending | {stale}, {stale_ring})
    located = {line.split(":", 1)[0]: line for line in found}
    expected = set(plants) | set(app_plants) | set(app_unplaced) | {"core/morph/ring_a.h"}
    missed = sorted(expected - set(located))
    wrong = sorted(set(located) - expected - {APP_PENDING_FILE, RINGS_PENDING_FILE})
    for name in missed:
        print(f"not reported: {name}")
    for name in wrong:
        print(f"reported although allowed: {located[name]}")
    unlined = sorted(name for name in app_plants if name in located and not located[name].startswith(f"{name}:2: "))
    for name in unlined:
        print(f"reported without its line: {located[name]}")
    stale_reported = any(line.startswith(APP_PENDING_FILE) and stale in line for line in found)
    if not stale_reported:
        print(f"a pending entry that no longer occurs was not reported: {stale}")
    ring_files = sorted(name for name in ring_plants)
    ring_line = located.get("core/morph/ring_a.h", "")
    ring_named = all(name in ring_line for name in ring_files)
    if not ring_named:
        print(f"the planted ring was reported without all its files: {ring_line}")
    stale_ring_reported = any(line.startswith(RINGS_PENDING_FILE) and stale_ring in line for line in found)
    if not stale_ring_reported:
        print(f"a pending ring that no longer occurs was not reported: {stale_ring}")
    if missed or wrong or unlined or not stale_reported or not ring_named or not stale_ring_reported:
        return 1
    print(f"{len(plants)} planted includes reported, {len(allowed)} allowed files passed; "
          f"{len(app_plants)} planted upward app includes reported with file and line, "
          f"{len(app_allowed)} allowed app files passed, an unplaced room and a stale pending entry reported; "
          f"a planted ring reported with its {len(ring_plants)} files, a chain and a cross-room pair passed, "
          f"a stale pending ring reported")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) == 3 and argv[1] == "--app-arrows":
        return print_app_arrows(argv[2])
    if len(argv) == 3 and argv[1] == "--rings":
        for ring in rings(argv[2]):
            print(ring_text(ring))
        return 0
    if len(argv) == 3 and argv[1] == "--app-pending":
        for where, _, header, _ in app_upward_includes(argv[2]):
            print(f"{where} -> {header}")
        return 0
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = offences(argv[1])
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} includes point up or sideways in the layer order")
        return 1
    pending = read_pending(APP_PENDING_FILE)
    rings_pending = read_pending(RINGS_PENDING_FILE)
    print(f"every include points down the layer order ({len(pending)} upward app includes pending); "
          f"no include ring inside a room ({len(rings_pending)} rings pending)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
