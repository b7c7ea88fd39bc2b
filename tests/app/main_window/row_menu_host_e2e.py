#!/usr/bin/env python3
"""End-to-end test of the body row's context menu in the real Manage Bodies window: runs
corvane-app-host (the program's App with create_app and update_frame on the sample game and
the WolvenKit stand-in) through the end-to-end harness and drives it through its control
channel.

Checks: a secondary click on a body row of Manage Bodies opens the row's menu with its three
entries ("Edit Body..." greyed for a game body, "Include in builds", "Load"), shown in a
screenshot of the window; "Load" loads that body, and the window stays open.

Usage: row_menu_host_e2e.py [path/to/corvane-app-host]
Screenshots are kept in <build>/e2e-screens/row_menu_host_e2e/.
"""
import os
import sys

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

WINDOW = "manage_bodies"
MALE = "Player body (masculine)"
ENTRIES = ["Edit Body...", "Include in builds", "Load"]
# the menu's entries are recorded as buttons
MENU_ROLE = "button"


def rows(host, label, role):
    return [r for r in host.rows(WINDOW) if r["label"] == label and r["role"] == role]


def row(host, label, role):
    found = rows(host, label, role)
    assert len(found) == 1, f"{len(found)} rows labelled {label!r} ({role}): {[r['label'] for r in host.rows(WINDOW)]}"
    return found[0]


def check_row_menu(host):
    host.call("window", window=WINDOW, open=True)
    host.call("frames", count=3, window=WINDOW)
    assert not rows(host, "Load", MENU_ROLE), "no menu before the secondary click"
    body = row(host, MALE, "listitem")
    x, y = body["center"]
    # a secondary click: press and release in place
    host.call("drag", window=WINDOW, x=x, y=y, dx=0, dy=0, button="right")
    host.call("frames", count=3, window=WINDOW)
    entries = {label: row(host, label, MENU_ROLE) for label in ENTRIES}
    assert not entries["Edit Body..."]["enabled"], entries["Edit Body..."]
    assert entries["Include in builds"]["enabled"] and entries["Load"]["enabled"], entries
    # top to bottom, below the pointer
    tops = [entries[label]["rect"][1] for label in ENTRIES]
    assert tops == sorted(tops) and tops[0] >= y - 1, tops
    labels = host.hover(WINDOW, entries["Edit Body..."])
    assert "Only imported bodies can be edited; the game's own are fixed" in labels, labels
    host.call("move", window=WINDOW, x=entries["Load"]["center"][0], y=entries["Load"]["center"][1])
    host.call("frames", count=2, window=WINDOW)
    _, shot = host.screenshot(WINDOW, "body_row_menu")
    left, top = entries["Edit Body..."]["rect"][:2]
    right, bottom = entries["Load"]["rect"][2:]
    assert len(shot.colours(step=4)) > 10, "the window is painted"
    print(f"menu: {ENTRIES} at {left:.0f},{top:.0f}-{right:.0f},{bottom:.0f}; Edit Body... greyed with its hover; "
          f"screenshot {shot.size}")

    host.click(WINDOW, entries["Load"])
    state = host.wait_state(lambda s: s["loaded"] == MALE and s["busy"] is None, "the male body loaded")
    assert WINDOW in state["windows"], state["windows"]
    print(f"Load: {state['loaded']!r} loaded, Manage Bodies still open")


def main():
    program = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else e2e.app_host.PROGRAM
    with e2e.AppHost(e2e.sample_game(), configs=e2e.sample_slider_sets(), program=program) as host:
        state = host.wait_state(lambda s: s["loaded"] and s["busy"] is None, "the start body loaded")
        assert state["loaded"] != MALE, state
        print(f"loaded {state['loaded']}")
        check_row_menu(host)
        assert host.quit() == 0
    print("body row menu: ok")


if __name__ == "__main__":
    main()
