#!/usr/bin/env python3
"""End-to-end test of the Build pane, the Export Body window and the build's banner in the
real window: runs corvane-app-host (the program's App with its renderer, create_app and
update_frame, on the sample game with mods and the WolvenKit stand-in; the build bar and the
Build pane drawn over the side panel by the host) through the end-to-end harness and drives it
through its control channel.

Checks: the build bar's Build button opens the pane; with nothing ticked DEPLOY MOD is disabled
and its hover text gives the reason; CLOSE is named "Close build pane"; a moved slider ticks the
body and "Includes: ..." names it; CHECK NOW shows the deploy check in the pane; the Export tab
turns the button into EXPORT... without the Deploy tab's rows; CLOSE slides the pane away. The
Export Body window for the plain body (both options, the Writes list with the morphtarget note),
EXPORT... with the file dialog answered from the queue writes the three files it listed; the
big-breast body ("Include morphtarget" disabled with its reason as hover text) and an NPC
body (both options disabled). The banner over the preview at 0.2 s and 1 s into a build (the
stand-in held) and fading after its end, on the host's clock: the build is male V's alone (female
V unticked, him ticked and not reshaped), which converts no morphtarget and reshapes no body, so
it ends sooner; the banner is the same for any build.

Usage: build_host_e2e.py [path/to/corvane-app-host]
Screenshots are kept in <build>/e2e-screens/build_host_e2e/.
"""
import json
import os
import sys
import tempfile

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

FEMALE = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh"
BIG = FEMALE.replace("__full.mesh", "__full_breast_big.mesh")
NPC = "NPC woman (average)"
FEMALE_LABEL = "Player body (feminine)"
MALE_LABEL = "Player body (masculine)"
NOTHING_TICKED = ("Nothing to build: no body is ticked. Tick the bodies to build in Body > Manage Bodies "
                  "(a body ticks itself when you first move one of its sliders).")
DEPLOY_HOVER = "Pack the mod and install it into the game"
PLAIN_BODY_BLOCKER = ("The game draws this body through the plain body's morphtarget "
                      "(t0_000_pwa_base__full.morphtarget). Load the plain body to export it; the mod build "
                      "rewrites its breast-size targets from this body.")
NPC_MORPHTARGET = "This body has no morphtarget: of the game's bodies only female V's plain body is drawn through one."
NPC_NIPPLES = "Only V's player bodies have a nipple overlay."
MORPHTARGET_NOTE = "Side by side, in the folder you pick; the morphtarget takes the body file's name."
EXPORT_TAB_TEXT = ("Builds the same archive as Deploy and asks where to save it, for sharing or installing by "
                   "hand. Nothing in the game folder changes.")
YELLOW = (252, 238, 10)


def count_near(shot, box, target, tolerance=40, step=2):
    return sum(1 for c in shot.colours(box, step) if e2e.near(c, target, tolerance))


# [SECTION] the Build pane

def check_pane(host):
    host.click("main", host.row("Build", "button"))
    host.wait_state(lambda s: e2e.pane_settled(s, True), "the pane opened")
    deploy = host.row("Deploy Mod", "button")
    assert not deploy["enabled"], deploy
    labels = host.hover("main", deploy)
    assert NOTHING_TICKED in labels, labels
    host.screenshot("main", "build_pane_nothing_ticked")
    close = host.row("Close build pane", "button")
    assert close["enabled"], close
    print("pane: DEPLOY MOD disabled with its reason; CLOSE named Close build pane")

    # a moved slider ticks the loaded body
    refused, sliders = host.tool("get_sliders")
    assert not refused, sliders
    slider_id = json.loads(sliders)[0]["id"]
    refused, text = host.tool("set_sliders", values={slider_id: 0.5})
    assert not refused, text
    host.wait_idle()
    host.call("frames", count=3)
    includes = [r["label"] for r in host.rows() if r["label"] is not None and r["label"].startswith("Includes: ")]
    assert len(includes) == 1 and "Female V" in includes[0], includes
    deploy = host.row("Deploy Mod", "button")
    assert deploy["enabled"], deploy
    assert DEPLOY_HOVER in host.hover("main", deploy)
    print(f"pane: {includes[0]!r}; DEPLOY MOD enabled")

    # CHECK NOW shows the check in the pane
    host.click("main", host.row("Check now", "button"))
    host.wait_state(lambda s: s["deploy_check"] and s["busy"] is None, "the deploy check")
    host.away()
    checked = [t for t in host.labels() if t.startswith("Checked ")]
    assert len(checked) == 1 and " ago: " in checked[0], checked
    _, shot = host.screenshot("main", "build_pane_deploy")
    print(f"pane: {checked[0]!r}, status {host.state()['status']!r}")

    # the Export tab: EXPORT..., no layout, install path or check
    host.click("main", host.row("Export", "tab"))
    host.call("frames", count=3)
    host.away()
    export = host.row("Export...", "button")
    assert export["enabled"], export
    labels = host.labels()
    assert EXPORT_TAB_TEXT in labels, labels
    assert not any(t.startswith(("Installs to", "Checked ")) for t in labels), labels
    host.screenshot("main", "build_pane_export")
    host.click("main", host.row("Deploy", "tab"))

    host.click("main", host.row("Close build pane", "button"))
    host.wait_state(lambda s: e2e.pane_settled(s, False), "the pane closed")
    assert not any(r["label"] == "Close build pane" for r in host.rows())
    print("pane: Export tab shown; closed again")


# [SECTION] the Export Body window

def select(host, body):
    """Loads another body as an agent's select_body does; returns its label."""
    before = host.state()["loaded"]
    refused, text = host.tool("select_body", body=body)
    assert not refused, text
    state = host.wait_state(lambda s: s["loaded"] not in (None, before) and s["busy"] is None and not s["listing"],
                            f"{body} loaded")
    return state["loaded"]


def export_window_shot(host, name):
    host.call("frames", count=3, window="export_body")
    host.away("export_body")
    host.screenshot("export_body", name)
    return host.rows("export_body"), host.labels("export_body")


def check_export_body(host):
    host.call("window", window="export_body", open=True)
    host.wait_state(lambda s: "export_body" in s["windows"], "the Export Body window")
    rows, labels = export_window_shot(host, "export_body_plain")
    box = host.row("Include morphtarget", "checkbox", "export_body")
    assert box["enabled"] and box["toggled"], box
    assert host.row("Include nipple shape", "checkbox", "export_body")["enabled"]
    writes = [t for t in labels if t.startswith("t0_000_pwa_base__full.mesh, ")]
    assert len(writes) == 1 and "t0_000_pwa_base__full.morphtarget" in writes[0], labels
    assert MORPHTARGET_NOTE in labels, labels
    print(f"export body (plain): writes {writes[0]}")

    # EXPORT... asks where to save through the file dialog (answered from the queue) and exports
    folder = os.path.join(host.work, "exports")
    os.makedirs(folder)
    host.call("dialog", paths=[os.path.join(folder, "body")])
    host.click("export_body", host.row("Export...", "button", "export_body"))
    host.wait_state(lambda s: "export_body" not in s["windows"], "the Export Body window closed by EXPORT...")
    state = host.wait_idle()
    written = sorted(os.listdir(folder))
    assert written == ["body.mesh", "body.morphtarget", "i0_000_pwa_base__nipple.mesh"], (written, state["status"])
    assert state["status"] == (f"Exported body to {os.path.join(folder, 'body.mesh')}, with body.morphtarget and "
                               "i0_000_pwa_base__nipple.mesh"), state["status"]
    print(f"export body (plain): {state['status']}")
    host.call("window", window="export_body", open=True)
    host.wait_state(lambda s: "export_body" in s["windows"], "the Export Body window again")

    # the big-breast body: the morphtarget is the plain body's
    select(host, BIG)
    rows, labels = export_window_shot(host, "export_body_big")
    box = host.row("Include morphtarget", "checkbox", "export_body")
    assert not box["enabled"] and not box["toggled"], box
    assert PLAIN_BODY_BLOCKER in host.hover("export_body", box)
    assert host.row("Include nipple shape", "checkbox", "export_body")["enabled"]
    print("export body (big breasts): Include morphtarget disabled with its reason")

    assert select(host, NPC) == NPC
    rows, labels = export_window_shot(host, "export_body_npc")
    box = host.row("Include morphtarget", "checkbox", "export_body")
    nipples = host.row("Include nipple shape", "checkbox", "export_body")
    assert not box["enabled"] and not nipples["enabled"], (box, nipples)
    assert NPC_MORPHTARGET in host.hover("export_body", box)
    assert NPC_NIPPLES in host.hover("export_body", nipples)
    host.away("export_body")
    host.click("export_body", host.row("Cancel", "button", "export_body"))
    host.wait_state(lambda s: "export_body" not in s["windows"], "the Export Body window closed")
    print("export body (NPC): both options disabled with their reasons")


# [SECTION] the banner

def banner_shot(host, name, box, **clock):
    host.call("clock", **clock)
    host.call("frames", count=3)
    _, shot = host.screenshot("main", name)
    return e2e.yellowish(shot, e2e.band_box(box))


def build_male_v_alone(host):
    """Loads male V and makes the build his alone: female V (ticked by the slider moved in the
    Build pane) unticked, him ticked."""
    assert select(host, MALE_LABEL) == MALE_LABEL
    for label, include in ((FEMALE_LABEL, False), (MALE_LABEL, True)):
        refused, text = host.tool("set_include", bodies=[label], include=include)
        assert not refused, text
    includes = json.loads(text)["includes"]
    assert includes == "Male V", includes


def check_banner(host):
    build_male_v_alone(host)
    host.away()
    _, before = host.screenshot("main", "banner_before")
    ppp = host.widgets("main")["widgets"]["pixels_per_point"]
    box = e2e.canvas_preview_box(host, before, ppp)
    quiet = e2e.yellowish(before, e2e.band_box(box))
    # the build stays at its first WolvenKit run until released, so the band shows a running build
    host.hold_wolvenkit()
    try:
        host.call("build", destination="archive")
        state = host.wait_state(lambda s: s["banner"] is not None, "the banner")
        assert state["busy"] and state["banner"]["since_end"] is None, state
        opening = banner_shot(host, "banner_0_2s", box, since_banner_start=0.2)
        running = banner_shot(host, "banner_1s", box, since_banner_start=1.0)
        assert host.state()["banner"]["since_end"] is None, "the build ended while held"
    finally:
        host.release_wolvenkit()
    # on the stopped clock the ended banner stays for its fade-out until the clock moves on
    state = host.wait_state(lambda s: s["busy"] is None and s["banner"] and s["banner"]["since_end"] is not None,
                            "the build's end")
    fading = banner_shot(host, "banner_fading", box, since_banner_end=0.15)
    # the build deployed (parts the stand-in's files cannot give are left out with a warning)
    assert state["status"].startswith("Deployed "), state["status"]
    host.call("clock", real=True)
    host.wait_state(lambda s: s["banner"] is None, "the banner removed")
    host.away()
    _, after = host.screenshot("main", "banner_after")
    gone = e2e.yellowish(after, e2e.band_box(box))
    print(f"banner: yellow share of the band before {quiet:.2f}, at 0.2 s {opening:.2f}, at 1 s {running:.2f}, "
          f"fading {fading:.2f}, after {gone:.2f}; status {state['status']!r}")
    # the band covers the preview's middle third: opening at 0.2 s (seven eighths of it), open at
    # 1 s, closing 0.15 s after the end (three quarters), then gone
    assert opening > quiet + 0.4 and running > quiet + 0.8, (quiet, opening, running)
    assert quiet + 0.4 < fading < running - 0.1, (quiet, fading, running)
    assert gone <= quiet + 0.01, (quiet, gone)


def main():
    program = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else e2e.app_host.PROGRAM
    # the build deploys into the game folder: a private copy of the shared sample game, whose
    # bytes the shared game's warm cache holds until the first deploy
    with tempfile.TemporaryDirectory(prefix="build_host_e2e-") as folder, \
            e2e.AppHost(e2e.private_game(os.path.join(folder, "game"), mods=True),
                        configs=e2e.sample_slider_sets(mods=True), program=program, warm=True) as host:
        state = host.wait_state(lambda s: s["loaded"] and s["busy"] is None and s["garments"] > 0 and not s["listing"],
                                "the start body loaded with its garments listed")
        print(f"loaded {state['loaded']} with {state['garments']} garments")
        check_pane(host)
        check_export_body(host)
        check_banner(host)
        assert host.quit() == 0
    print("build pane, Export Body and banner: ok")


if __name__ == "__main__":
    main()
