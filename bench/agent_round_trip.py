#!/usr/bin/env python3
"""Agents' round trips on the real program under a private X server (Mesa's llvmpipe), with the
sample game's female body loaded and the program otherwise idle, for one or more builds run
alternately (so drift on a shared machine hits them alike):

  get_state     one tools/call of get_state over a fresh loopback connection, as the harness
                sends it;
  echo          the same request to a loopback server in this script that answers at once with
                as many bytes as get_state's answer had: the floor of the transport;
  set_sliders   set_sliders of one slider, then get_state until the body has settled (`busy`
                null in two snapshots of different frames), timed from the set_sliders call.

Prints each build's medians in milliseconds.

usage: agent_round_trip.py BUILD_DIR [BUILD_DIR ...] [--rounds N] [--calls N]
"""
import argparse
import http.client
import http.server
import json
import os
import statistics
import subprocess
import sys
import threading
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


class Echo(http.server.BaseHTTPRequestHandler):
    size = 0

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = b"x" * Echo.size
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def post(port, token, message):
    """One POST over a fresh connection, as the harness's client sends it: the answer's bytes."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request("POST", "/mcp", body=json.dumps(message).encode(), headers={
            "Content-Type": "application/json", "Accept": "application/json, text/event-stream",
            "Authorization": f"Bearer {token}"})
        return connection.getresponse().read()
    finally:
        connection.close()


def measure(calls):
    """Runs in a child whose CORVANE_BUILD_DIR names the build: prints the timings as JSON."""
    sys.path.insert(0, SOURCE)
    from testkit import e2e  # noqa: E402

    app = e2e.Corvane(game=e2e.sample_game(), wolvenkit=True, configs=e2e.sample_slider_sets(),
                      env={"TVL_BUILTIN_WALK": "1"})
    with app:
        app.wait_listed()
        state = app.wait_idle()
        slider = state["sliders"][0]
        get_state = {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "get_state", "arguments": {}}}
        answer = post(app.port, app.token, get_state)
        Echo.size = len(answer)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Echo)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        times = {"get_state": [], "echo": [], "set_sliders": [], "answer_bytes": len(answer)}
        for i in range(calls):
            # the program idle again: nothing asked for a frame since the last call
            time.sleep(0.3)
            start = time.perf_counter()
            post(app.port, app.token, get_state)
            times["get_state"].append((time.perf_counter() - start) * 1000.0)
            start = time.perf_counter()
            post(server.server_address[1], app.token, get_state)
            times["echo"].append((time.perf_counter() - start) * 1000.0)
        for i in range(calls):
            time.sleep(0.3)
            value = slider["min"] + (slider["max"] - slider["min"]) * (0.25 if i % 2 == 0 else 0.75)
            start = time.perf_counter()
            result = app.call("set_sliders", {"values": {slider["id"]: value}})
            assert not result.is_error, result.text
            idle_frame = None
            while True:
                snapshot = app.get_state()
                if snapshot["busy"] is None:
                    if idle_frame is not None and snapshot["frame"] != idle_frame:
                        break
                    idle_frame = snapshot["frame"]
                else:
                    idle_frame = None
            times["set_sliders"].append((time.perf_counter() - start) * 1000.0)
        server.shutdown()
        assert app.stop() == 0
    print(json.dumps(times))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="*")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", type=int, default=15)
    parser.add_argument("--measure", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.measure:
        measure(args.calls)
        return
    results = {build: {"get_state": [], "echo": [], "set_sliders": []} for build in args.builds}
    for round_number in range(args.rounds):
        order = list(args.builds) if round_number % 2 == 0 else list(reversed(args.builds))
        for build in order:
            env = dict(os.environ, CORVANE_BUILD_DIR=os.path.abspath(build), CORVANE_SOURCE_DIR=SOURCE)
            out = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure", "--calls", str(args.calls)],
                                 env=env, check=True, capture_output=True, text=True).stdout
            times = json.loads(out.strip().splitlines()[-1])
            for key in ("get_state", "echo", "set_sliders"):
                results[build][key] += times[key]
            print(f"round {round_number + 1}: {build}: answer {times['answer_bytes']} bytes", file=sys.stderr)
    print(f"{'build':<40} {'get_state':>10} {'echo':>8} {'set_sliders->settled':>22}  (medians, ms)")
    for build, times in results.items():
        print(f"{build:<40} {statistics.median(times['get_state']):>10.2f} {statistics.median(times['echo']):>8.2f} "
              f"{statistics.median(times['set_sliders']):>22.2f}")


if __name__ == "__main__":
    main()
