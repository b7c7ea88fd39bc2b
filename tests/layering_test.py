#!/usr/bin/env python3
"""The layering of the source folders: every #include points down the order, never up and never
sideways between feedback and update, and the layers under the GUI never include window, GL or
ImGui headers.

    layering_test.py SOURCE_DIR     checks the tree; prints each offending include and exits 1
    layering_test.py --self-test    plants offending includes in a scratch tree and checks that
                                    each one is reported (and a clean tree is not)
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


def offences(root):
    """Every offending include below root as 'file:line: text' lines, in path order."""
    found = []
    for layer in sorted(ALLOWED):
        top = os.path.join(root, layer)
        for folder, subfolders, files in os.walk(top):
            subfolders.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        reason = judge(layer, match.group(1), match.group(2))
                        if reason:
                            where = os.path.relpath(path, root)
                            found.append(f"{where}:{number}: {reason}: {line.strip()}")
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
        "core/base/a.h": '#include "app/logging.h"\n',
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
    with tempfile.TemporaryDirectory() as root:
        for files in (plants, allowed):
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w") as out:
                    out.write(text)
        found = offences(root)
    reported = {line.split(":", 1)[0] for line in found}
    missed = sorted(set(plants) - reported)
    wrong = sorted(reported - set(plants))
    for name in missed:
        print(f"not reported: {name}: {plants[name].strip()}")
    for name in wrong:
        print(f"reported although allowed: {name}")
    if missed or wrong:
        return 1
    print(f"{len(plants)} planted includes reported, {len(allowed)} allowed files passed")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = offences(argv[1])
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} includes point up or sideways in the layer order")
        return 1
    print("every include points down the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
