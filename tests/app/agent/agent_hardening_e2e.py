#!/usr/bin/env python3
"""The agent server and its tools under hostile and careless use, end to end: one corvane on
the sample game with the expansion, the WolvenKit stand-in and the sample slider set.

The same start first serves the harness's warm-start checks (tests/app/warm_start_e2e.py:
the start body loaded, listed and exported with no extraction from the warm cache), and after
the program ended the shared warm cache is checked against its manifest.

- A NUL in a path argument: save_project, export_sliders, import_sliders and open_project are
  refused with "must be an absolute path without control characters" and write nothing (the
  file before the NUL stays, nothing appears in the game's mod folder).
- The first listing counts one list everywhere: the status's count, list_garments' rows and
  the expansion's garments among them; scan_garments with rescan alone lists the same again.
- A forged log record in a tool argument stays inside its own line, escaped.
- 200 parallel get_state calls: every one gets an HTTP answer (200, or 503 with Retry-After).
- A 280,000-key set_sliders body is refused by the parser (its time is printed).
- The Host must name the server; the Bearer scheme is read in any letter case.
"""
import http.client
import json
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from warm_start_e2e import check_shared_cache, check_warm_start  # noqa: E402

FOUND = re.compile(r"^Found (\d+) garments$")
CONTROL_REFUSAL = "must be an absolute path without control characters"
PARALLEL_CALLS = 200


def post(app, body, headers=None, timeout=120):
    """POSTs raw bytes to the server; returns (status, Retry-After, body text)."""
    connection = http.client.HTTPConnection("127.0.0.1", app.port, timeout=timeout)
    try:
        all_headers = {"Content-Type": "application/json", "Authorization": f"Bearer {app.token}"}
        all_headers.update(headers or {})
        connection.request("POST", "/mcp", body=body, headers=all_headers)
        response = connection.getresponse()
        return response.status, response.getheader("Retry-After"), response.read().decode("utf-8", "replace")
    finally:
        connection.close()


def tool_body(tool, arguments, call_id=1):
    return json.dumps({"jsonrpc": "2.0", "id": call_id, "method": "tools/call",
                       "params": {"name": tool, "arguments": arguments}}).encode()


def listed(app, start=0):
    """The count of the last listing's status from log record `start` on (the status line is
    logged; the status itself may have moved on to a later task's), its list_garments rows and
    the snapshot."""
    state = app.wait_listed(600)
    assert state["wardrobe"]["scan_error"] is None, state["wardrobe"]
    said = app.records_since(start, FOUND)
    assert said, state["status"]
    rows = app.call("list_garments", {}).json()
    return int(FOUND.match(said[-1]["message"]).group(1)), rows, state


def check_nul_paths(app, game):
    scratch = app._folder("outside")
    victim = os.path.join(scratch, "victim.txt")
    with open(victim, "w") as f:
        f.write("precious")
    mod_folder = os.path.join(game, "archive", "pc", "mod")
    mod_before = sorted(os.listdir(mod_folder)) if os.path.isdir(mod_folder) else []
    paths = [victim + "\0.corv", os.path.join(game, "archive", "pc", "content") + "\0/../../mod/x.corv",
             os.path.join(scratch, "line\nbreak.corv")]
    for tool in ("save_project", "export_sliders", "import_sliders", "open_project"):
        for path in paths:
            result = app.call(tool, {"path": path, "discard": True})
            assert result.is_error and result.text == f"`{path}` {CONTROL_REFUSAL}", (tool, result.text)
    with open(victim) as f:
        assert f.read() == "precious"
    assert sorted(os.listdir(scratch)) == ["victim.txt"], os.listdir(scratch)
    assert (sorted(os.listdir(mod_folder)) if os.path.isdir(mod_folder) else []) == mod_before
    for tool, arguments in (("import_body", {"path": victim + "\0.mesh", "import": True}),
                            ("import_garments", {"paths": [victim + "\0.archive"]})):
        result = app.call(tool, arguments)
        assert result.is_error and result.text.endswith(CONTROL_REFUSAL), (tool, result.text)
    result = app.call("import_garments", {"paths": ["relative.archive"]})
    assert result.is_error and result.text == "`relative.archive` must be an absolute path", result.text
    # a failure of the call's own work is an error answer; a missing body file is not found
    result = app.call("save_project", {"path": os.path.join(scratch, "no", "folder", "p.corv")})
    assert result.is_error and result.text.startswith("error: Could not save: "), result.text
    missing = os.path.join(scratch, "gone", "body.mesh")
    result = app.call("import_body", {"path": missing})
    assert result.is_error and result.text == f"not found: {missing}", result.text


def check_listing(app):
    count, rows, state = listed(app)
    assert len(rows) == count, (len(rows), count)
    expansion = [row for row in rows if row["source"] == "Phantom Liberty"]
    assert expansion, "the expansion's garments are listed"
    # one list: two garments sharing a name are two rows; `total` counts the rows without a
    # reason not to refit (the sample's headgear has one)
    assert sum(row["name"] == "l1_060_pwa_skirt__twin" for row in rows) == 2, [row["name"] for row in rows]
    assert state["wardrobe"]["total"] == sum(row["not_refit"] is None for row in rows)
    logged = len(app.log_records())
    started = app.call("scan_garments", {"rescan": True})
    assert not started.is_error, started.text
    again, rows_again, state_again = listed(app, logged)
    assert again == count and len(rows_again) == len(rows), (again, count, len(rows_again))
    assert sorted(r["depot_path"] for r in rows_again) == sorted(r["depot_path"] for r in rows)
    assert state_again["wardrobe"]["total"] == state["wardrobe"]["total"]
    print(f"listing: {count} garments, {len(expansion)} of the expansion, total {state['wardrobe']['total']}; "
          f"the rescan lists the same")


def check_forged_log(app):
    forged = "x\n[2026-01-01 00:00:00.000000 +00:00] ERROR [tavrel::app] app.cpp:1: FORGED\x1b[2J"
    result = app.call("select_body", {"body": forged})
    assert result.is_error, result.text
    app.wait_for_log(r"FORGED", timeout=60)
    with open(app.log_path(), "rb") as f:
        raw = f.read()
    assert b"\x1b" not in raw, "raw ESC in the log"
    for line in raw.split(b"\n"):
        assert not line.startswith(b"[2026-01-01"), line
    assert b"x\\n[2026-01-01 00:00:00.000000 +00:00] ERROR [tavrel::app] app.cpp:1: FORGED\\x1b[2J" in raw
    # a long argument is logged cut with its size
    long_name = "n" * 100_000
    app.call("select_body", {"body": long_name})
    logged = f"MCP tool select_body {{\"body\":\"{'n' * 1015}\u2026 ({len(long_name) + 11} bytes)"
    app.wait_for_log(re.escape(logged), timeout=60)
    assert long_name not in app.log_text()


def check_parallel_get_state(app):
    answers = []
    lock = threading.Lock()
    body = tool_body("get_state", {})

    def one():
        try:
            status, retry_after, _ = post(app, body)
            outcome = (status, retry_after)
        except (OSError, http.client.HTTPException) as error:
            outcome = (type(error).__name__, None)
        with lock:
            answers.append(outcome)

    threads = [threading.Thread(target=one) for _ in range(PARALLEL_CALLS)]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(180)
    elapsed = time.monotonic() - started
    ok = sum(1 for status, _ in answers if status == 200)
    busy = sum(1 for status, retry in answers if status == 503 and retry == "1")
    print(f"{PARALLEL_CALLS} parallel get_state: {ok} answered 200, {busy} answered 503 with Retry-After, "
          f"{len(answers) - ok - busy} other, in {elapsed:.1f} s")
    assert len(answers) == PARALLEL_CALLS and ok + busy == PARALLEL_CALLS, answers


def check_many_keys(app):
    values = ",".join(f'"s{i}":0.5' for i in range(280_000))
    body = ('{"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"set_sliders","arguments":{"values":{'
            + values + '}}}}').encode()
    started = time.monotonic()
    status, _, text = post(app, body)
    elapsed = time.monotonic() - started
    print(f"280,000-key set_sliders body ({len(body):,} bytes): refused in {elapsed * 1000:.0f} ms")
    assert status == 200, (status, text)
    answer = json.loads(text)
    assert answer["error"]["code"] == -32700, answer
    assert answer["error"]["message"] == "parse error: an object holds more than 10000 keys", answer
    assert app.get_state()["busy"] is None


def check_host_and_scheme(app):
    ping = b'{"jsonrpc":"2.0","id":3,"method":"ping"}'
    assert post(app, ping, {"Host": f"localhost:{app.port}"})[0] == 200
    assert post(app, ping, {"Authorization": f"bearer {app.token}"})[0] == 200
    status, _, text = post(app, ping, {"Host": f"rebound.example:{app.port}"})
    assert (status, text) == (403, "forbidden host"), (status, text)
    status, _, text = post(app, ping, {"Host": f"rebound.example:{app.port}", "Authorization": "Bearer wrong"})
    assert status == 401, (status, text)


def main():
    game = e2e.sample_game(ep1=True)
    with e2e.Corvane(game=game, wolvenkit=True, configs=e2e.sample_slider_sets()) as app:
        shared = check_warm_start(app, app._folder("warm")) if app.warm is not None else None
        check_listing(app)
        check_nul_paths(app, game)
        check_forged_log(app)
        check_many_keys(app)
        check_host_and_scheme(app)
        check_parallel_get_state(app)
        assert app.get_state()["busy"] is None
        assert app.stop() == 0
    if shared is not None:
        check_shared_cache(shared)


if __name__ == "__main__":
    main()
