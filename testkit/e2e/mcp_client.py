"""A small MCP client for the agent server: JSON-RPC 2.0 requests POSTed to /mcp on
127.0.0.1 with the bearer token, answered with one JSON body."""
import base64
import http.client
import itertools
import json

PROTOCOL_VERSION = "2025-03-26"
# The server waits up to 60 s for the user-interface thread to answer a tool call.
REQUEST_TIMEOUT = 75.0


class HttpRefusal(AssertionError):
    """The server answered a request with an HTTP status other than 200."""

    def __init__(self, status, body):
        super().__init__(f"HTTP {status}: {body}")
        self.status = status
        self.body = body


class RpcError(AssertionError):
    """The server answered with a JSON-RPC error object."""

    def __init__(self, method, error):
        super().__init__(f"{method}: JSON-RPC error {error.get('code')}: {error.get('message')}")
        self.error = error


class ToolResult:
    """A tools/call result: its content items and whether it is an error."""

    def __init__(self, tool, result):
        self.tool = tool
        self.result = result
        self.content = result.get("content", [])
        self.is_error = result.get("isError")

    @property
    def text(self):
        """The text of the result's one text item."""
        assert len(self.content) == 1 and self.content[0].get("type") == "text", \
            f"{self.tool}: expected one text item, got {self.result}"
        return self.content[0]["text"]

    def json(self):
        """The one text item parsed as JSON (object keys keep their order)."""
        return json.loads(self.text)

    def image(self):
        """The PNG bytes of the result's one image item."""
        assert not self.is_error, f"{self.tool} failed: {self.content}"
        assert len(self.content) == 1 and self.content[0].get("type") == "image", \
            f"{self.tool}: expected one image item, got {self.result}"
        assert self.content[0].get("mimeType") == "image/png", self.content[0].get("mimeType")
        return base64.b64decode(self.content[0]["data"], validate=True)


class McpClient:
    def __init__(self, port, token):
        self.port = port
        self.token = token
        self._ids = itertools.count(1)

    def post(self, message, token=None):
        """POSTs one JSON-RPC message; returns (HTTP status, body text)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=REQUEST_TIMEOUT)
        try:
            connection.request("POST", "/mcp", body=json.dumps(message).encode(), headers={
                "Content-Type": "application/json",
                "Accept": "application/json, text/event-stream",
                "Authorization": f"Bearer {self.token if token is None else token}",
            })
            response = connection.getresponse()
            return response.status, response.read().decode("utf-8", "replace")
        finally:
            connection.close()

    def request(self, method, params=None):
        """Sends a request and returns its result; HttpRefusal or RpcError otherwise."""
        message = {"jsonrpc": "2.0", "id": next(self._ids), "method": method}
        if params is not None:
            message["params"] = params
        status, body = self.post(message)
        if status != 200:
            raise HttpRefusal(status, body)
        answer = json.loads(body)
        assert answer.get("id") == message["id"], f"{method}: answer for another id: {body}"
        if "error" in answer:
            raise RpcError(method, answer["error"])
        return answer["result"]

    def notify(self, method, params=None):
        message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        status, body = self.post(message)
        if status not in (200, 202, 204):
            raise HttpRefusal(status, body)

    def initialize(self):
        """The MCP handshake: initialize, then the initialized notification."""
        result = self.request("initialize", {
            "protocolVersion": PROTOCOL_VERSION, "capabilities": {},
            "clientInfo": {"name": "corvane-e2e", "version": "1.0.0"}})
        self.notify("notifications/initialized")
        return result

    def list_tools(self):
        return self.request("tools/list")["tools"]

    def call(self, tool, args=None):
        """tools/call; the ToolResult (tool failures are results with is_error, not raised)."""
        params = {"name": tool}
        if args is not None:
            params["arguments"] = args
        return ToolResult(tool, self.request("tools/call", params))
