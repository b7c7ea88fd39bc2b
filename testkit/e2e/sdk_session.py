"""A session of the official MCP TypeScript SDK client with a running corvane: the session
mode of testkit/mcp_host/sdk_client_test.cjs, one JSON request per line in and one JSON
answer per line out, so that a test can send any tool call through the real SDK.

    with e2e.SdkSession(app) as sdk:
        result = sdk.call("get_state", {})     # a ToolResult, as McpClient.call gives it
        tools = sdk.list_tools()
"""
import json
import os
import shutil
import subprocess

from .display import HarnessError
from .instance import source_dir
from .mcp_client import ToolResult
from .proc import LineReader, StreamTail

# Connecting starts node and loads the SDK; a call may wait 60 s for the program's frame.
CONNECT_TIMEOUT = 120.0
ANSWER_TIMEOUT = 120.0


def sdk_peers():
    """The .deps/node folder holding @modelcontextprotocol/sdk; HarnessError when missing."""
    peers = os.path.join(source_dir(), ".deps", "node")
    if not os.path.isdir(os.path.join(peers, "node_modules", "@modelcontextprotocol", "sdk")):
        raise HarnessError(f"the MCP SDK is not installed in {peers} (bash scripts/setup.sh installs it)")
    return peers


def node_program():
    node = shutil.which("node")
    if node is None:
        raise HarnessError("node is not installed: the MCP SDK session needs the Debian package `nodejs` "
                           "(bash scripts/setup.sh installs it)")
    return node


class SdkSession:
    """The SDK client connected to `app` (a started Corvane with its agent server on): the
    token goes in CORVANE_MCP_TOKEN, never on the command line."""

    def __init__(self, app):
        self.app = app
        self.process = None
        self._lines = None
        self._stderr = None

    def start(self):
        script = os.path.join(source_dir(), "testkit", "mcp_host", "sdk_client_test.cjs")
        self.process = subprocess.Popen(
            [node_program(), script, "--session", str(self.app.port), sdk_peers()],
            env=dict(os.environ, CORVANE_MCP_TOKEN=self.app.token),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
        self._lines = LineReader(self.process.stdout, "sdk session stdout")
        self._stderr = StreamTail(self.process.stderr, "sdk session stderr")
        first = self._answer(CONNECT_TIMEOUT)
        if first.get("connected") is not True:
            raise HarnessError(f"the SDK session did not connect: {first}")
        return self

    def _answer(self, timeout):
        try:
            line = self._lines.get(timeout)
        except TimeoutError:
            raise HarnessError(f"the SDK session gave no answer within {timeout:g} s; stderr: "
                               f"{self._stderr.text(20)}") from None
        if line is None:
            self._stderr.join()
            raise HarnessError(f"the SDK session ended (status {self.process.poll()}); stderr: {self._stderr.text(20)}")
        return json.loads(line)

    def send_line(self, line, timeout=ANSWER_TIMEOUT):
        """Sends one line as it is and returns its answer as a dict, an error answer included."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self._answer(timeout)

    def request(self, message, timeout=ANSWER_TIMEOUT):
        """Sends one request line and returns its answer as a dict; HarnessError when the SDK
        could not carry it out."""
        answer = self.send_line(json.dumps(message), timeout)
        if "error" in answer:
            raise HarnessError(f"the SDK failed {message}: {answer['error']}")
        return answer

    def call(self, tool, args=None):
        """tools/call through the SDK; the ToolResult of its content and isError."""
        self.app.calls.append((tool, args))
        answer = self.request({"call": tool, "arguments": {} if args is None else args})
        return ToolResult(tool, {"content": answer["content"], "isError": answer["isError"]})

    def list_tools(self):
        return self.request({"list_tools": True})["tools"]

    def close(self):
        """Ends the input; the session closes its client and ends."""
        if self.process is None:
            return
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.close()
            raise

    def __exit__(self, kind, value, trace):
        self.close()
        return False
