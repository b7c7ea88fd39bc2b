#!/usr/bin/env python3
"""Send Feedback and Check for Updates end to end: the real corvane on the sample game with the
WolvenKit stand-in, its feedback endpoint and update server on loopback stand-ins
(testkit/e2e/loopback_services.py), every call through the official MCP SDK client. One start
serves both (TVL_FEEDBACK_URL with TVL_FEEDBACK_KEY, TVL_UPDATE_URL with the test key in
TVL_UPDATE_PUBLIC_KEY, check_updates_on_start on and no update_last_check); one short restart
covers what needs a start of its own (no check within the day, no feedback key).

Updates: the automatic check at start raises the badge (ui_find lists the "Update available"
button), logs its status and writes update_last_check; a click on the badge opens the window;
the answer "download" runs the download (held half-way by the server, so `running` shows) to
`done`; an agent's click on INSTALL NOW is refused as the answer "install" is, and the user's
click (the X server's pointer) ends with "Could not start the installer: ..." (no setup runs here); a project with unsaved changes turns INSTALL NOW into the unsaved
prompt (before "installing the update"); a tampered setup ends with the SHA-256 text and no
file; a setup that never ends stops at its signed size with no file; CANCEL on a held download ends with "Download cancelled" and no file; SKIP THIS VERSION
writes update_skip_version, the Settings window's OFFER IT AGAIN removes it; check_updates
answers `started` and the state.

Feedback: send_feedback with send false opens the window and captures the main window at its
size; ui_find lists the kind buttons with their toggled state, the three text fields and the
three check boxes; ui_set_value fills Title and Description, SEND goes through sending to sent,
and the endpoint holds the report with the screenshot and a redacted log; a 503 gives the failed
screen, SAVE REPORT... with a queued path writes a ZIP that zipfile tests clean; TRY AGAIN
sends; closing a sent report and opening again gives a fresh form; help_action send_feedback
opens it; on a held upload the answer "new" leaves the new draft untouched by the old send's
outcome and "cancel" returns to editing; with the main window minimised the capture gives up
with "the main window did not draw (minimized?)" and the waiting send goes without it.

After the restart: no update check starts (the debug line says why), the updates window shows
checking, up to date, failed and a required update; a send without TVL_FEEDBACK_KEY fails with
the no-key text.

Screenshots (e2e-screens/services_e2e/): the main window with the badge, the updates window in
each state it reaches here, the Settings window with the skipped version, and the feedback
window on the editing (empty and filled), sending, failed, saved and sent screens, the saved one
also with the colour-blind switch on. The waiting screen lasts only until the capture arrives,
and nothing draws while the main window is minimised, so no screenshot can show it."""
import os
import random
import re
import sys
import time
import tomllib
import zipfile

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."))
from testkit import e2e  # noqa: E402
from testkit.e2e.loopback_services import FeedbackEndpoint, UpdateServer  # noqa: E402
from testkit.e2e.window_view import find, find_drawn, look_at, show, window_screenshot  # noqa: E402

LOAD_TIMEOUT = 600.0
WAIT = 180.0  # a condition the program reaches by itself (a transfer, a frame, a worker)

FEEDBACK_KEY = "e2e-feedback-key-0123456789abcdefghijkl"
# The name the redacted log must never show: the user name, and a folder of that name on the
# game's path, which the log names in every WolvenKit line.
USER_NAME = "e2etester"
NO_KEY_TEXT = "This build has no feedback access key, so reports cannot be sent; save the report instead"
FILLED = "form filled; nothing sent (get_state's feedback shows it)"
NOT_DRAWN = "the main window did not draw (minimized?)"
INSTALL_REFUSED = "installing an update closes and replaces the app: that button stays the user's"
SHA_MISMATCH = "the download's SHA-256 does not match the manifest"
VERSION = UpdateServer.VERSION


class Session:
    """The program and its SDK session: tool calls, the snapshot and polling it."""

    def __init__(self, app, sdk):
        self.app = app
        self.sdk = sdk

    def call(self, tool, args=None, error=False):
        """The tool's one text, checked to be an error or not."""
        result = self.sdk.call(tool, {} if args is None else args)
        assert bool(result.is_error) == error, f"{tool} {args}: {'not ' if error else ''}an error: {result.content}"
        return result.text

    def state(self):
        result = self.sdk.call("get_state", {})
        assert not result.is_error, result.content
        return result.json()

    def poll(self, predicate, what, timeout=WAIT, detail=None):
        return e2e.poll_state(self.state, predicate, what, timeout, detail)

    def screenshot(self, window, name):
        if window != "main":
            find_drawn(self.sdk, window)
        return window_screenshot(self.app, self.sdk, window, name)

    def status(self):
        return self.state()["status"]


def read_settings(app):
    with open(app.settings_path, "rb") as f:
        return tomllib.load(f)


def noise_pngs(folder, count=2, width=1250, height=1200):
    """`count` PNGs of random pixels, about 4.5 MB each (noise does not compress): a report with
    them is larger than the kernel's socket buffers (at most 4 MiB for the sender), so an upload
    to a held endpoint stops part-way."""
    paths = []
    for index in range(count):
        rng = random.Random(7071 + index)
        rows = []
        for _ in range(height):
            row = bytearray(rng.randbytes(width * 4))
            row[3::4] = b"\xff" * width
            rows.append(bytes(row))
        paths.append(os.path.join(folder, f"noise-{index + 1}.png"))
        with open(paths[-1], "wb") as f:
            f.write(e2e.encode_png(width, height, rows))
    return paths


# [SECTION] updates, first start

def updates_of(state):
    return state["updates"]


def check_automatic_check(s, started_at):
    """The check at start found 0.3.0: the badge, its status line logged, update_last_check."""
    state = s.poll(lambda st: updates_of(st)["result"] is not None and not updates_of(st)["checking"],
                   "the automatic update check", detail=lambda st: updates_of(st))
    updates = updates_of(state)
    assert updates["result"]["kind"] == "available" and updates["result"]["version"] == VERSION, updates
    assert updates["notice"] is True and updates["download"] is None, updates
    s.app.wait_for_log(rf"^Version {re.escape(VERSION)} is available: Help > Check for Updates$", timeout=WAIT)
    stored = read_settings(s.app)
    assert started_at - 5 <= stored["update_last_check"] <= time.time() + 5, stored.get("update_last_check")
    assert updates["last_check"] == stored["update_last_check"], (updates["last_check"], stored["update_last_check"])

    found, error = find(s.sdk, window="main", label="Update available", role="button")
    assert error is None and [w["label"] for w in found["widgets"]] == ["Update available"], error or found
    s.screenshot("main", "main_badge")
    print(f"automatic check: {VERSION} available, badge listed, update_last_check {stored['update_last_check']}")


def check_badge_opens_window(s):
    s.call("ui_click_label", {"label": "Update available"})
    state = s.poll(lambda st: st["windows"]["help"] == "updates", "the updates window after the badge's click")
    assert updates_of(state)["notice"] is False, updates_of(state)
    s.poll(lambda st: not updates_of(st)["checking"], "no check running")
    assert s.state()["dialog"]["kind"] == "help", s.state()["dialog"]
    s.screenshot("updates", "updates_available")


def wait_download(s, wanted, what):
    return s.poll(lambda st: updates_of(st)["download"] is not None and updates_of(st)["download"]["state"] == wanted,
                  what, detail=lambda st: updates_of(st)["download"])


def check_download(s, server):
    """The answer "download", held after 64 KiB (running), then released (done, the file checked)."""
    server.hold()
    s.call("answer_dialog", {"answer": "download"})
    server.wait_held(WAIT)
    running = updates_of(wait_download(s, "running", "the download running"))["download"]
    assert running["total"] == server.SETUP_BYTES, running
    s.poll(lambda st: (updates_of(st)["download"] or {}).get("done", 0) > 0, "the first bytes downloaded")
    s.screenshot("updates", "updates_downloading")
    server.release()
    done = updates_of(wait_download(s, "done", "the download done"))["download"]
    with open(done["path"], "rb") as f:
        data = f.read()
    assert os.path.basename(done["path"]) == server.setup_name and data == server.setup, (done, len(data))
    assert s.status()["message"] == "Update downloaded and checked; ready to install", s.status()
    s.screenshot("updates", "updates_downloaded")
    print(f"download: running, then done at {done['path']}")
    return done["path"]


def check_install(s):
    """INSTALL NOW is the user's: an agent's click on it is refused and starts nothing, as the
    answer "install" is. The user's click: no setup can run here, so the status names the
    failure and the program and window stay."""
    before = s.status()
    refused = s.call("ui_click_label", {"window": "updates", "label": "INSTALL NOW"}, error=True)
    assert refused.startswith(INSTALL_REFUSED), refused
    state = s.state()
    assert state["status"] == before and updates_of(state)["installing"] is False, state["status"]
    assert state["windows"]["help"] == "updates" and updates_of(state)["download"]["state"] == "done", state["windows"]
    s.app.person_click("INSTALL NOW", window="updates")
    state = s.poll(lambda st: st["status"]["message"].startswith("Could not start the installer: "),
                   "the installer's failure")
    assert state["status"]["kind"] == "error" and updates_of(state)["installing"] is False, state["status"]
    assert state["windows"]["help"] == "updates" and updates_of(state)["download"]["state"] == "done", state["windows"]
    print(f"INSTALL NOW: {state['status']['message']}")
    assert s.call("answer_dialog", {"answer": "install"}, error=True) == INSTALL_REFUSED


def check_install_with_unsaved_changes(s, folder):
    """Saved project, one slider moved: INSTALL NOW holds the install behind the unsaved prompt;
    DON'T SAVE goes on with the install (which fails here as above)."""
    project = os.path.join(folder, "install-test")
    assert s.call("save_project", {"path": project}) == f"Saved {project}.corv"
    s.call("set_sliders", {"values": {"hips": 0.5}})
    assert s.state()["unsaved_changes"] is True
    before = s.status()
    s.app.person_click("INSTALL NOW", window="updates")
    state = s.poll(lambda st: st["dialog"] is not None and st["dialog"]["kind"] == "unsaved", "the unsaved prompt",
                   detail=lambda st: st["dialog"])
    assert state["dialog"]["before"] == "installing the update", state["dialog"]
    assert state["windows"]["help"] is None and state["status"] == before, (state["windows"], state["status"])
    s.call("answer_dialog", {"answer": "dont_save"})
    state = s.poll(lambda st: st["dialog"] is None and st["status"]["message"].startswith("Could not start the installer"),
                   "the held install after DON'T SAVE")
    print(f"INSTALL NOW with unsaved changes: the prompt before installing the update; DON'T SAVE: "
          f"{state['status']['message']}")


def check_endless_download(s, server, setup_path):
    """A correctly signed manifest, then a setup that never ends: the download stops as soon as
    it passes the signed size, and neither the setup nor its part file stays."""
    server.setup_mode = "endless"
    show(s.sdk, "updates")
    s.call("answer_dialog", {"answer": "download"})
    failed = updates_of(wait_download(s, "failed", "the endless download's stop"))["download"]
    expected = f"the download is larger than the expected {len(server.setup)} bytes"
    assert failed["error"] == expected, failed
    assert s.status() == {"kind": "error", "message": f"Update download failed: {expected}"}, s.status()
    assert os.listdir(os.path.dirname(setup_path)) == [], os.listdir(os.path.dirname(setup_path))
    deadline = time.monotonic() + WAIT
    while server.endless_sent is None and time.monotonic() < deadline:
        time.sleep(0.1)
    assert server.endless_sent is not None and server.endless_sent < 64 << 20, server.endless_sent
    server.setup_mode = "normal"
    print(f"endless download: stopped with {expected!r}; the server sent {server.endless_sent} bytes")


def check_tampered_download(s, server, setup_path):
    server.setup_mode = "tampered"
    show(s.sdk, "updates")
    s.call("answer_dialog", {"answer": "download"})
    failed = updates_of(wait_download(s, "failed", "the tampered download's failure"))["download"]
    assert failed["error"] == SHA_MISMATCH, failed
    assert s.status() == {"kind": "error", "message": f"Update download failed: {SHA_MISMATCH}"}, s.status()
    assert os.listdir(os.path.dirname(setup_path)) == [], os.listdir(os.path.dirname(setup_path))
    s.screenshot("updates", "updates_download_failed")
    server.setup_mode = "normal"
    print("tampered setup: the SHA-256 text, no file left")


def check_cancelled_download(s, server, setup_path):
    server.hold()
    s.call("ui_click_label", {"window": "updates", "label": "TRY AGAIN"})
    server.wait_held(WAIT)
    wait_download(s, "running", "the second download running")
    s.call("ui_click_label", {"window": "updates", "label": "CANCEL"})
    state = s.poll(lambda st: updates_of(st)["download"] is None, "the cancelled download's end",
                   detail=lambda st: (updates_of(st)["download"], st["status"]))
    assert state["status"] == {"kind": "info", "message": "Download cancelled"}, state["status"]
    server.release()
    assert os.listdir(os.path.dirname(setup_path)) == [], os.listdir(os.path.dirname(setup_path))
    print("CANCEL on a held download: Download cancelled, no file left")


def check_skip_and_offer_again(s):
    s.call("ui_click_label", {"window": "updates", "label": "SKIP THIS VERSION"})
    state = s.poll(lambda st: st["windows"]["help"] is None, "the updates window closed by the skip")
    assert read_settings(s.app).get("update_skip_version") == VERSION, read_settings(s.app)
    assert state["status"]["message"] == f"Skipping version {VERSION}; Help > Check for Updates offers it again", \
        state["status"]
    show(s.sdk, "settings", tab="general")
    found = find_drawn(s.sdk, "settings")
    labels = [w["label"] for w in found["widgets"]]
    assert "OFFER IT AGAIN" in labels, labels  # beside "Version 0.3.0 is skipped at start" (settings_skipped_version.png)
    s.screenshot("settings", "settings_skipped_version")
    s.call("ui_click_label", {"window": "settings", "label": "OFFER IT AGAIN"})
    s.poll(lambda st: updates_of(st)["skip_version"] is None, "the skipped version offered again")
    assert "update_skip_version" not in read_settings(s.app), read_settings(s.app)
    show(s.sdk, "settings", open=False)
    print("SKIP THIS VERSION wrote update_skip_version; OFFER IT AGAIN removed it")


def check_updates_tool(s, server):
    before = server.request_count("/corvane/latest.json")
    reply = s.sdk.call("check_updates", {})
    assert not reply.is_error, reply.content
    answer = reply.json()
    assert list(answer) == ["started", "updates", "note"] and answer["started"] is True, answer
    assert answer["updates"]["checking"] is True, answer["updates"]
    state = s.poll(lambda st: not updates_of(st)["checking"], "the tool's check")
    assert updates_of(state)["result"]["kind"] == "available" and updates_of(state)["notice"] is False, updates_of(state)
    assert server.request_count("/corvane/latest.json") == before + 1
    print(f"check_updates: started, note {answer['note']!r}")


# [SECTION] feedback, first start

def feedback_of(state):
    return state["feedback"]


def check_fill_only(s, main_size):
    """send_feedback with send false: the window opens and captures the main window."""
    assert s.call("send_feedback", {"send": False}) == FILLED
    first = feedback_of(s.state())
    assert first["open"] is True and first["state"] == {"state": "editing"}, first
    assert first["screenshot"]["state"] in ("capturing", "ready"), first["screenshot"]
    shot = feedback_of(s.poll(lambda st: feedback_of(st)["screenshot"]["state"] == "ready", "the screenshot",
                              detail=lambda st: feedback_of(st)["screenshot"]))["screenshot"]
    assert (shot["width"], shot["height"]) == main_size, (shot, main_size)
    print(f"send_feedback send false: screenshot {first['screenshot']['state']} then ready, {main_size}")


def check_form_rows(s):
    found, _ = look_at(s.app, s.sdk, "feedback", "feedback_editing_empty")
    rows = {}
    for widget in found["widgets"]:
        rows.setdefault(widget["label"], []).append(widget)

    def one(label, role):
        matching = [w for w in rows.get(label, []) if w["role"] == role]
        assert len(matching) == 1, f"{label} ({role}): {rows.get(label)}"
        return matching[0]

    assert [one(kind, "button").get("toggled") for kind in ("Bug", "Idea", "Other")] == [True, False, False]
    one("Title", "textinput")
    one("Description", "multilinetextinput")
    one("Contact", "textinput")
    for box in ("Include a screenshot of the app", "Include the log", "Include system info"):
        assert one(box, "checkbox")["toggled"] is True
    print(f"ui_find feedback: {found['count']} rows, the kind buttons, fields and boxes")


def check_send_through_window(s, endpoint, main_size, mcp_token):
    title = "Refit leaves a gap at the hips"
    description = "Steps:\n1. Load female V\n2. Move Hips to 0.5\nThe jeans float."
    s.call("ui_set_value", {"window": "feedback", "label": "Title", "role": "textinput", "value": title})
    s.call("ui_set_value", {"window": "feedback", "label": "Description", "role": "multilinetextinput",
                            "value": description})
    s.call("ui_click_label", {"window": "feedback", "label": "Idea", "role": "button"})
    form = feedback_of(s.state())
    assert (form["title"], form["description"], form["kind"]) == (title, description, "idea"), form
    s.screenshot("feedback", "feedback_editing_filled")

    endpoint.hold()
    s.call("ui_click_label", {"window": "feedback", "label": "SEND"})
    endpoint.wait_held(WAIT)
    s.poll(lambda st: feedback_of(st)["state"]["state"] == "sending", "sending")
    endpoint.release()
    state = s.poll(lambda st: feedback_of(st)["state"]["state"] != "sending", "the send's end")
    sent = feedback_of(state)["state"]
    reports, _, _ = endpoint.snapshot()
    assert sent == {"state": "sent", "id": "e2e-1", "issue_number": 101}, sent
    assert state["status"] == {"kind": "info", "message": "Thanks! Report #e2e-1 sent"}, state["status"]
    s.screenshot("feedback", "feedback_sent")

    report = reports[0]
    assert report.headers["x-app-key"] == FEEDBACK_KEY
    assert (report.fields["kind"], report.fields["title"], report.fields["description"]) == ("idea", title, description)
    name, content_type, png = report.file("screenshot")
    assert (name, content_type) == ("screenshot.png", "image/png"), (name, content_type)
    assert e2e.decode_png(png, pixels=False).size == main_size
    name, _, log = report.file("log")
    log = log.decode("utf-8")
    assert name == "log.txt" and "Users/<user>/" in log, log[-2000:]
    for secret in (USER_NAME, mcp_token, FEEDBACK_KEY):
        assert secret not in log, f"{secret!r} in the sent log"
    print(f"SEND through the window: sent as e2e-1 with screenshot.png {main_size} and a redacted log.txt "
          f"({len(log)} characters)")

    s.call("ui_click_label", {"window": "feedback", "label": "SEND ANOTHER"})
    form = feedback_of(s.poll(lambda st: feedback_of(st)["state"] == {"state": "editing"}, "a fresh form"))
    assert form["title"] == "" and form["kind"] == "bug", form


def check_failed_and_saved(s, endpoint, folder):
    endpoint.mode = "unavailable"
    args = {"title": "Could not save", "description": "The disk was full.", "send": True}
    assert s.call("send_feedback", args) == \
        f"sending to {endpoint.url}; poll get_state until feedback.state.state is sent or failed"
    state = s.poll(lambda st: feedback_of(st)["state"]["state"] == "failed", "the 503's failure")
    failed = feedback_of(state)["state"]
    error = "The feedback server had a problem (503): The test endpoint is down for maintenance. Try again later."
    assert failed == {"state": "failed", "kind": "server", "error": error}, failed
    assert state["status"] == {"kind": "error", "message": f"Feedback not sent: {error}"}, state["status"]
    s.screenshot("feedback", "feedback_failed")

    path = os.path.join(folder, "saved report.zip")
    s.call("ui_file_dialog", {"path": path})
    s.call("ui_click_label", {"window": "feedback", "label": "SAVE REPORT..."})
    state = s.poll(lambda st: feedback_of(st)["saved_to"] == path, "saved_to")
    assert state["status"] == {"kind": "info", "message": f"Report saved to {path}"}, state["status"]
    with zipfile.ZipFile(path) as archive:
        assert archive.testzip() is None
        names = archive.namelist()
        report_md = archive.read("report.md").decode("utf-8")
    assert names == ["report.md", "system.json", "screenshot.png", "log.txt"], names
    assert report_md.startswith("# [bug] Could not save\n\nThe disk was full.\n"), report_md[:200]
    s.screenshot("feedback", "feedback_saved")
    s.call("set_options", {"colorblind": True})
    s.screenshot("feedback", "feedback_saved_colorblind")
    s.call("set_options", {"colorblind": False})
    print(f"503: failed screen; SAVE REPORT... wrote {names}")

    endpoint.mode = "created"
    s.call("answer_dialog", {"answer": "try again"})
    state = s.poll(lambda st: feedback_of(st)["state"]["state"] not in ("editing", "sending", "failed"), "TRY AGAIN")
    reports, _, _ = endpoint.snapshot()
    assert feedback_of(state)["state"] == {"state": "sent", "id": f"e2e-{len(reports)}",
                                           "issue_number": 100 + len(reports)}, feedback_of(state)["state"]


def check_close_and_reopen(s):
    """Closing after a send drops the report; the next opening is a fresh form; help_action
    opens it too."""
    show(s.sdk, "feedback", open=False)
    assert s.state()["feedback"] is None
    show(s.sdk, "feedback")
    form = feedback_of(s.state())
    assert form["open"] is True and form["title"] == "" and form["state"] == {"state": "editing"}, form
    show(s.sdk, "feedback", open=False)
    print(f"help_action send_feedback: {s.call('help_action', {'action': 'send_feedback'})!r}")
    assert feedback_of(s.state())["open"] is True


def send_held(s, endpoint, images, title):
    """send_feedback of a report with large images while the endpoint holds uploads: returns
    once the upload stands part-way."""
    endpoint.hold()
    s.call("send_feedback", {"title": title, "description": "Held part-way by the test endpoint.", "images": images,
                             "send": True})
    endpoint.wait_held(WAIT)
    return feedback_of(s.poll(lambda st: feedback_of(st)["state"]["state"] == "sending", "sending"))["state"]


def check_new_during_send(s, endpoint, images):
    """The answer "new" mid-upload: the old send's outcome reaches the status line only."""
    count = len(endpoint.snapshot()[0])
    send_held(s, endpoint, images, "Sent before new")
    s.call("answer_dialog", {"answer": "new"})
    form = feedback_of(s.state())
    assert form["state"] == {"state": "editing"} and form["title"] == "" and form["images"] == [], form
    endpoint.release()
    number = count + 1
    state = s.poll(lambda st: st["status"]["message"] == f"Thanks! Report #e2e-{number} sent", "the old send's receipt")
    form = feedback_of(state)
    assert form["state"] == {"state": "editing"} and form["title"] == "", form
    print(f"new mid-upload: the old report e2e-{number} sent, the new draft untouched")


def check_cancel_during_send(s, endpoint, images):
    status = s.status()
    _, incomplete, _ = endpoint.snapshot()
    send_held(s, endpoint, images, "Cancelled part-way")
    sending = feedback_of(s.poll(lambda st: feedback_of(st)["state"]["done"] > 0, "upload progress"))["state"]
    assert sending["total"] > 9_000_000 and sending["done"] < sending["total"], sending
    s.screenshot("feedback", "feedback_sending")
    # the whole form is disabled while it is sent (the list is the window's last frame)
    for label, role in (("Title", "textinput"), ("Idea", "button"), ("Remove noise-1.png", "button")):
        found, error = find(s.sdk, window="feedback", label=label, role=role, exact=True)
        assert error is None and [w["enabled"] for w in found["widgets"]] == [False], error or found["widgets"]
    s.call("answer_dialog", {"answer": "cancel"})
    # the endpoint reads nothing meanwhile: the sender stops the stalled upload all the same
    state = s.poll(lambda st: feedback_of(st)["state"] == {"state": "editing"}, "the cancelled send's end")
    assert state["status"] == status, (state["status"], status)
    endpoint.release()
    s.poll(lambda _: len(endpoint.snapshot()[1]) > len(incomplete), "the endpoint's half report")
    received, length = endpoint.snapshot()[1][-1]
    print(f"cancel mid-upload: back to editing; the endpoint got {received} of {length} bytes")


def check_minimised_capture(s, endpoint):
    """Minimised, the main window draws nothing: a capture gives up after 3 s with its text, and
    a send that waited for it goes without a screenshot."""
    s.call("app_window", {"action": "minimize"})
    s.poll(lambda st: st["window"]["minimized"] is True, "the minimised main window")
    s.call("answer_dialog", {"answer": "new"})
    assert feedback_of(s.state())["screenshot"] == {"state": "capturing"}, feedback_of(s.state())["screenshot"]
    count = len(endpoint.snapshot()[0])
    s.call("send_feedback", {"title": "Sent while minimised", "description": "No screenshot.", "send": True})
    waiting = feedback_of(s.state())["state"]["state"]
    assert waiting in ("waiting_for_screenshot", "sending"), waiting  # "sending" only once 3 s passed
    form = feedback_of(s.poll(lambda st: feedback_of(st)["screenshot"]["state"] != "capturing", "the capture's give-up",
                              detail=lambda st: feedback_of(st)["screenshot"]))
    assert form["screenshot"] == {"state": "failed", "error": NOT_DRAWN}, form["screenshot"]
    assert form["state"]["state"] in ("sending", "sent"), form["state"]
    s.call("app_window", {"action": "restore"})
    s.poll(lambda st: st["window"]["minimized"] is False, "the restored main window")
    s.poll(lambda st: feedback_of(st)["state"]["state"] == "sent", "the send without a screenshot",
           detail=lambda st: feedback_of(st)["state"])
    report = endpoint.snapshot()[0][count]
    assert "screenshot" not in report.files and report.fields["title"] == "Sent while minimised", list(report.files)
    print(f"minimised: {waiting} after SEND, the capture given up with {NOT_DRAWN!r}, sent without a screenshot")


# [SECTION] the restart

def check_restart(s, server, endpoint, start_record):
    """No check within the day; the window's checking, up-to-date and failed states; no key."""
    s.app.wait_for_log(r"^update check skipped: checked within the last day$", level="DEBUG", start=start_record)
    updates = updates_of(s.state())
    assert updates["checking"] is False and updates["result"] is None, updates

    manifests = server.request_count("/corvane/latest.json")
    server.hold()
    show(s.sdk, "updates")
    server.wait_held(WAIT)
    assert updates_of(s.state())["checking"] is True
    s.screenshot("updates", "updates_checking")
    server.manifest_mode = "latest"
    server.release()
    state = s.poll(lambda st: not updates_of(st)["checking"], "the window's check")
    assert updates_of(state)["result"] == {"kind": "up_to_date"}, updates_of(state)["result"]
    s.screenshot("updates", "updates_up_to_date")
    server.manifest_mode = "error"
    s.call("answer_dialog", {"answer": "check"})
    state = s.poll(lambda st: (updates_of(st)["result"] or {}).get("kind") == "failed", "the failed check")
    s.screenshot("updates", "updates_check_failed")
    server.manifest_mode = "required"
    s.call("answer_dialog", {"answer": "check_again"})
    state = s.poll(lambda st: (updates_of(st)["result"] or {}).get("kind") == "available", "the required update")
    assert updates_of(state)["result"]["required"] is True, updates_of(state)["result"]
    s.screenshot("updates", "updates_required")
    assert server.request_count("/corvane/latest.json") == manifests + 3
    show(s.sdk, "updates", open=False)
    print("restart: no check at start; the window checking, up to date, failed and required")

    count = endpoint.snapshot()
    answer = s.call("send_feedback", {"title": "No key", "description": "This build has none.", "send": True})
    assert answer.startswith("sending to "), answer
    state = s.poll(lambda st: feedback_of(st)["state"]["state"] == "failed", "the no-key failure")
    assert feedback_of(state)["state"] == {"state": "failed", "kind": "invalid", "error": NO_KEY_TEXT}, \
        feedback_of(state)["state"]
    s.screenshot("feedback", "feedback_failed_no_key")
    assert endpoint.snapshot() == count
    print("restart without TVL_FEEDBACK_KEY: the failed screen with the no-key text, nothing sent")


# [SECTION] main

def main():
    app = e2e.Corvane(wolvenkit=True, configs=e2e.sample_slider_sets(), settings={"check_updates_on_start": True},
                      log_filter="info,tavrel::app::updates=debug")
    failed = True
    try:
        # the game under a folder named for the user, whose name the sent log must not show
        game = e2e.private_game(os.path.join(app.root, "Users", USER_NAME, "game"))
        out = os.path.join(app.root, "out")
        os.makedirs(out)
        with FeedbackEndpoint(FEEDBACK_KEY) as endpoint, UpdateServer(app.root) as server:
            app.env.update(CP2077_GAME_DIR=game, USER=USER_NAME, LOGNAME=USER_NAME, TVL_FEEDBACK_URL=endpoint.url,
                           TVL_FEEDBACK_KEY=FEEDBACK_KEY, **server.env())
            started_at = time.time()
            app.start()
            with e2e.SdkSession(app) as sdk:
                s = Session(app, sdk)
                state = s.poll(lambda st: st["busy"] is None and st["body"] is not None and st["wardrobe"]["listed"],
                               "the start body loaded and its garments listed", LOAD_TIMEOUT)
                ppp = state["window"]["pixels_per_point"]
                main_size = tuple(round(v * ppp) for v in state["window"]["size"])

                check_automatic_check(s, started_at)
                check_badge_opens_window(s)
                setup_path = check_download(s, server)
                check_install(s)
                check_install_with_unsaved_changes(s, out)
                check_tampered_download(s, server, setup_path)
                check_endless_download(s, server, setup_path)
                check_cancelled_download(s, server, setup_path)
                check_skip_and_offer_again(s)
                check_updates_tool(s, server)

                check_fill_only(s, main_size)
                check_form_rows(s)
                check_send_through_window(s, endpoint, main_size, app.token)
                check_failed_and_saved(s, endpoint, out)
                check_close_and_reopen(s)
                images = noise_pngs(out)
                check_new_during_send(s, endpoint, images)
                check_cancel_during_send(s, endpoint, images)
                check_minimised_capture(s, endpoint)
            app.wait_cli_quiet()
            assert app.stop() == 0, app.exit_status

            # the restart: within the day of the check, and without the feedback key
            del app.env["TVL_FEEDBACK_KEY"]
            start_record = len(app.log_records())
            app.start()
            with e2e.SdkSession(app) as sdk:
                check_restart(Session(app, sdk), server, endpoint, start_record)
            assert app.stop() == 0, app.exit_status
        failed = False
    finally:
        app.close(failed=failed)
    print("services end to end: passed")


if __name__ == "__main__":
    main()
