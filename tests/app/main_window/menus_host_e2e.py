#!/usr/bin/env python3
"""End-to-end test of the main window's menu bar in the real window: runs corvane-app-host (the
program's App with create_app and update_frame on the sample game with mods and the WolvenKit
stand-in) through the end-to-end harness and clicks its menus with synthetic pointer input.

Checks: the menu bar holds the menus and the caption buttons; File > Export opens its list beside
its entry (screenshot); File > Export > Body... opens the Export Body window, whose EXPORT... with
a queued file-dialog answer writes the shaped body's files; Help > Documentation writes the guide and
hands its index.html to xdg-open (a recording stand-in on PATH); with the stand-in held by its
control file, File > Export > Mod... with a queued answer starts the export build, and while it
runs New Project... is greyed with "Wait for the current task to finish" (screenshot); released,
the build writes the archive. Male V is the body loaded (the last body in the settings): his
builds and exports convert no morphtarget, so they end sooner than female V's.

Usage: menus_host_e2e.py [path/to/corvane-app-host]
Screenshots are kept in <build>/e2e-screens/menus_host_e2e/.
"""
import json
import os
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

WAIT = "Wait for the current task to finish"
NEW_PROJECT_HOVER = ("Start over with a fresh, unsaved project: default sliders, output and wardrobe choices "
                     "(the loaded body stays)")
TIMEOUT = 300.0


def row(host, label, role="button", window="main"):
    """The one row of `window` with this label and role."""
    rows = [r for r in host.rows(window) if r["label"] == label and (role is None or r["role"] == role)]
    assert len(rows) == 1, f"{len(rows)} rows labelled {label!r} ({role}) in {window}: {[r['label'] for r in host.rows(window)]}"
    return rows[0]


def has_row(host, label, role="button", window="main"):
    return any(r["label"] == label and r["role"] == role for r in host.rows(window))


def choose(host, *labels):
    """Clicks the menu button labels[0] on the menu bar, then each entry of the path in turn."""
    for label in labels:
        host.call("frames", count=2)
        host.click("main", row(host, label))
    host.call("frames", count=2)


def close_menus(host):
    """Clicks the middle of the status line, below every menu, so the open menu closes."""
    width, height = host.widgets("main")["widgets"]["size"]
    host.call("click", window="main", x=width / 2, y=height - 8)
    host.call("frames", count=2)
    assert not has_row(host, "New Project..."), "the File menu stayed open"


def away(host, window="main"):
    """Moves the pointer off every widget, so no hover text covers a screenshot."""
    host.call("move", window=window, x=4, y=400)
    host.call("frames", count=2, window=window)


def wait_for(predicate, what, host, timeout=TIMEOUT):
    """Polls `predicate` a few host frames apart until it holds."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout:g} s: {host.state()}")
        host.call("frames", count=3)


# [SECTION] the strip

def check_strip(host):
    file_, body, help_ = (row(host, label) for label in ("File", "Body", "Help"))
    assert file_["center"][1] == help_["center"][1] and file_["center"][0] < body["center"][0] < help_["center"][0]
    minimize, maximize, close = (row(host, label) for label in ("Minimize", "Maximize", "Close"))
    assert help_["center"][0] < minimize["center"][0] < maximize["center"][0] < close["center"][0]
    choose(host, "File", "Export")
    exporting = row(host, "Export")
    body_entry = row(host, "Body...")
    # beside the entry (a menu beside its entry overlaps the outer one by a few points)
    assert body_entry["rect"][0] > exporting["center"][0] and abs(body_entry["center"][1] - exporting["center"][1]) < 12, \
        (exporting, body_entry)
    for label in ("New Project...", "Open...", "Save", "Save As...", "Import Body...", "Import Sliders...",
                  "Settings...", "Exit", "Sliders...", "Mod..."):
        assert has_row(host, label), label
    host.screenshot("main", "file_export_menu")
    close_menus(host)
    print("strip: File, Body, Help, then Minimize, Maximize, Close; File > Export opens beside its entry")


# [SECTION] File > Export > Body...

def check_export_body(host, folder):
    choose(host, "File", "Export", "Body...")
    host.wait_state(lambda s: "export_body" in s["windows"], "the Export Body window")
    host.call("frames", count=3, window="export_body")
    away(host, "export_body")
    host.screenshot("export_body", "export_body_window")
    target = os.path.join(folder, "body_export")
    os.makedirs(target)
    host.call("dialog", paths=[os.path.join(target, "body")])
    host.click("export_body", row(host, "EXPORT...", "button", "export_body"))
    host.wait_state(lambda s: "export_body" not in s["windows"], "the Export Body window closed by EXPORT...")
    state = host.wait_idle()
    written = sorted(os.listdir(target))
    assert "body.mesh" in written, (written, state["status"])
    print(f"export body: {written}; {state['status']!r}")


# [SECTION] Help > Documentation

def check_documentation(host, opened_log):
    choose(host, "Help", "Documentation")
    wait_for(lambda: os.path.exists(opened_log), "xdg-open run", host)
    with open(opened_log, encoding="utf-8") as f:
        arguments = f.read().splitlines()
    assert len(arguments) == 1, arguments
    page = arguments[0]
    assert page.startswith(host.data_home + os.sep) and page.endswith(os.path.join("docs", "index.html")), page
    assert os.path.isfile(page), page
    with open(page, encoding="utf-8") as f:
        assert "0.2.0" in f.read()
    assert not has_row(host, "Documentation"), "the Help menu stayed open"
    print(f"documentation: xdg-open {page}")


# [SECTION] File > Export > Mod... while the menus wait for the build

def move_a_slider(host):
    """Moves the first slider as an agent would: the body is shaped and ticked for builds."""
    refused, sliders = host.tool("get_sliders")
    assert not refused, sliders
    slider_id = json.loads(sliders)[0]["id"]
    refused, text = host.tool("set_sliders", values={slider_id: 0.5})
    assert not refused, text
    host.wait_idle()


def check_export_mod(host, folder):
    archive = os.path.join(folder, "menus.archive")
    host.call("dialog", paths=[archive])
    # the build stays at its first WolvenKit run until released
    host.hold_wolvenkit()
    try:
        choose(host, "File", "Export", "Mod...")
        state = host.wait_state(lambda s: s["busy"] is not None, "the export build")
        print(f"export mod: busy {state['busy']!r}")
        choose(host, "File")
        for label in ("New Project...", "Open...", "Import Body..."):
            assert not row(host, label)["enabled"], label
        for label in ("Save", "Save As...", "Exit"):
            assert row(host, label)["enabled"], label
        labels = host.hover("main", row(host, "New Project..."))
        assert WAIT in labels, labels
        assert NEW_PROJECT_HOVER not in labels, labels
        host.screenshot("main", "file_menu_busy")
        close_menus(host)
        assert host.state()["busy"] is not None, "the build ended while held"
    finally:
        host.release_wolvenkit()
    state = host.wait_idle()
    assert os.path.isfile(archive), (os.listdir(folder), state["status"])
    print(f"export mod: {state['status']!r}, {os.path.getsize(archive)} bytes")
    # idle again: New Project... is offered with its own hover text
    choose(host, "File")
    new_project = row(host, "New Project...")
    assert new_project["enabled"], new_project
    assert NEW_PROJECT_HOVER in host.hover("main", new_project)
    close_menus(host)


def recording_xdg_open(folder):
    """A folder holding an xdg-open that appends its arguments to a log; returns (folder, log)."""
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir)
    log = os.path.join(folder, "xdg-open.log")
    script = os.path.join(bin_dir, "xdg-open")
    with open(script, "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{log}'\n")
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return bin_dir, log


def main():
    program = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else e2e.app_host.PROGRAM
    with tempfile.TemporaryDirectory(prefix="menus_host_e2e-") as folder:
        bin_dir, opened_log = recording_xdg_open(folder)
        env = {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")}
        with e2e.AppHost(e2e.sample_game(mods=True), configs=e2e.sample_slider_sets(mods=True), program=program,
                         env=env, settings={"last_body": e2e.MALE_V}) as host:
            state = host.wait_state(
                lambda s: s["loaded"] and s["busy"] is None and s["garments"] > 0 and not s["listing"],
                "the start body loaded with its garments listed")
            assert state["loaded"] == e2e.MALE_V_LABEL, state["loaded"]
            print(f"loaded {state['loaded']} with {state['garments']} garments")
            check_strip(host)
            check_documentation(host, opened_log)
            move_a_slider(host)
            check_export_body(host, folder)
            check_export_mod(host, folder)
            assert host.quit() == 0
    print("menus: ok")


if __name__ == "__main__":
    main()
