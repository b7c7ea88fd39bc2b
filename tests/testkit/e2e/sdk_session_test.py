#!/usr/bin/env python3
"""The SDK session against corvane-mcp-host (the agent server with a stand-in loop that echoes
each call): it connects with the token from the environment, lists the 57 tools, carries calls
with their arguments and tool errors with isError, answers a line it cannot read with an error
line and goes on, and ends when its input ends."""
import os
import subprocess
import sys

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402


class Host:
    """What SdkSession reads of a Corvane: the port, the token and the list of calls."""

    def __init__(self, port, token):
        self.port, self.token, self.calls = port, token, []


def main():
    host = subprocess.Popen([e2e.built("testkit/mcp_host/corvane-mcp-host")], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    try:
        found = {}
        while not {"port", "token"} <= found.keys():
            key, value = host.stdout.readline().split()
            found[key] = value
        target = Host(int(found["port"]), found["token"])
        with e2e.SdkSession(target) as sdk:
            assert len(sdk.list_tools()) == 57
            echoed = sdk.call("export_body", {"path": "/out/body.glb", "include_nipples": True})
            assert not echoed.is_error and echoed.json()["arguments"] == {"path": "/out/body.glb", "include_nipples": True}
            unknown = sdk.call("no_such_tool", {})
            assert unknown.is_error and unknown.text == "unknown tool `no_such_tool`", unknown.result
            bad = sdk.send_line("not json")
            assert list(bad) == ["error"] and bad["error"].startswith("not a JSON request: "), bad
            odd = sdk.send_line('{"tool": "get_state"}')
            assert odd == {"error": 'a request holds "call" (with "arguments") or "list_tools"'}, odd
            assert sdk.call("get_state", {}).json()["tool"] == "get_state", "the session goes on"
            assert [tool for tool, _ in target.calls] == ["export_body", "no_such_tool", "get_state"]
            process = sdk.process
        assert process.returncode == 0, process.returncode
    finally:
        host.stdin.close()
        host.wait(timeout=30)
    print("SDK session: ok")


if __name__ == "__main__":
    main()
