"""Loopback stand-ins for the two remote services the program talks to, for the end-to-end
scripts: a feedback endpoint (TVL_FEEDBACK_URL, key in TVL_FEEDBACK_KEY) and an update server
(TVL_UPDATE_URL) that serves a manifest signed with a test Ed25519 key (TVL_UPDATE_PUBLIC_KEY)
and the setup it names.

    with FeedbackEndpoint(key) as endpoint, UpdateServer(folder) as updates:
        env = {"TVL_FEEDBACK_URL": endpoint.url, "TVL_FEEDBACK_KEY": key, **updates.env()}

Both record what they received and can hold a transfer half-way until the test releases it
(`hold()` / `release()`), so a check that needs a send or a download under way gets one for as
long as it takes, however slow the machine.
"""
import base64
import hashlib
import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from .display import HarnessError, require_program
from .instance import source_dir

HOLD_LIMIT = 600.0  # a held transfer goes on by itself after this many seconds (a test that forgot it)
# A small receive buffer on the endpoint's sockets: a held upload fills it and the client's
# send buffer soon, so the client's sender stops part-way instead of handing the whole body to
# the kernel.
RECEIVE_BUFFER = 4096


class _Gate:
    """An event that is open unless held: held transfers wait on it (at most HOLD_LIMIT)."""

    def __init__(self):
        self._open = threading.Event()
        self._open.set()
        self.waiting = threading.Event()  # a transfer reached the gate while it was held

    def hold(self):
        self.waiting.clear()
        self._open.clear()

    def release(self):
        self._open.set()

    def pass_through(self):
        if not self._open.is_set():
            self.waiting.set()
            self._open.wait(HOLD_LIMIT)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, owner, handler):
        self.owner = owner
        super().__init__(("127.0.0.1", 0), handler)

    def server_bind(self):
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
        super().server_bind()

    def handle_error(self, request, client_address):
        # the program drops its connections when it cancels a transfer or ends: no fault here
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class _Service:
    """A server thread on a free loopback port; a context manager that shuts it down."""

    handler = None

    def __init__(self):
        self.gate = _Gate()
        self._server = _Server(self, self.handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, name=type(self).__name__, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def close(self):
        self.gate.release()
        self._server.shutdown()
        self._server.server_close()

    def hold(self):
        """The next transfers stop part-way until release()."""
        self.gate.hold()

    def release(self):
        self.gate.release()

    def wait_held(self, timeout):
        """Waits until a transfer stands at the held gate; AssertionError after `timeout` s."""
        assert self.gate.waiting.wait(timeout), f"no transfer reached the held {type(self).__name__} within {timeout:g} s"

    def __enter__(self):
        return self.start()

    def __exit__(self, kind, value, trace):
        self.close()
        return False


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        pass

    def answer(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


# [SECTION] the feedback endpoint

def parse_multipart(content_type, body):
    """The parts of a multipart/form-data body as the feedback tests read them, through the
    parser script of tests/feedback/ (python's own MIME parser): a dict with `multipart`,
    `defects` and `parts` (name, filename, content_type, bytes as hex)."""
    script = os.path.join(source_dir(), "tests", "feedback", "parse_multipart.py")
    with tempfile.NamedTemporaryFile(suffix=".body") as f:
        f.write(body)
        f.flush()
        done = subprocess.run([sys.executable, script, content_type, f.name], capture_output=True, text=True,
                              timeout=120)
    if done.returncode != 0:
        raise HarnessError(f"parse_multipart.py failed: {done.stderr}")
    return json.loads(done.stdout)


class Report:
    """One report the endpoint received whole: the request's headers (lower-case names), the
    form fields (name -> text) and the files (name -> (file name, content type, bytes))."""

    def __init__(self, headers, parsed):
        self.headers = headers
        self.parsed = parsed
        self.fields = {}
        self.files = {}
        for part in parsed["parts"]:
            data = bytes.fromhex(part["bytes"])
            if part["filename"] is None:
                self.fields[part["name"]] = data.decode("utf-8")
            else:
                self.files.setdefault(part["name"], []).append((part["filename"], part["content_type"], data))

    def file(self, name):
        """The one file part named `name`: (file name, content type, bytes)."""
        found = self.files.get(name, [])
        assert len(found) == 1, f"{len(found)} file parts named {name}: {list(self.files)}"
        return found[0]


class _FeedbackHandler(_Handler):
    def do_POST(self):  # noqa: N802 (the base class's name)
        endpoint = self.server.owner
        headers = {name.lower(): value for name, value in self.headers.items()}
        length = int(headers.get("content-length", "0"))
        endpoint.gate.pass_through()
        body = bytearray()
        try:
            while len(body) < length:
                piece = self.rfile.read(min(65536, length - len(body)))
                if not piece:
                    break
                body += piece
        except OSError:
            pass
        if len(body) < length:  # the sender stopped part-way (a cancelled upload)
            with endpoint.lock:
                endpoint.incomplete.append((len(body), length))
            self.close_connection = True
            return
        if self.path != "/v1/report":
            self.answer(404, {"error": {"message": f"no {self.path} here"}})
            return
        if headers.get("x-app-key") != endpoint.key:
            with endpoint.lock:
                endpoint.refused += 1
            self.answer(401, {"error": {"message": "the x-app-key header is not the test key"}})
            return
        report = Report(headers, parse_multipart(headers.get("content-type", ""), bytes(body)))
        with endpoint.lock:
            endpoint.reports.append(report)
            number = len(endpoint.reports)
            mode = endpoint.mode
        if mode == "created":
            self.answer(201, {"id": f"e2e-{number}", "issue_number": 100 + number})
        else:
            self.answer(503, {"error": {"message": "The test endpoint is down for maintenance."}})


class FeedbackEndpoint(_Service):
    """The feedback endpoint at `url` (http://127.0.0.1:<port>/v1/report). It checks the
    x-app-key header against `key` (a 401 otherwise), parses the multipart body and keeps each
    whole report in `reports`; `mode` "created" answers 201 with the receipt {"id": "e2e-<n>",
    "issue_number": 100 + n} (n counts the reports received), "unavailable" answers 503. A held
    endpoint reads no body until released; an upload that stopped part-way is counted in
    `incomplete` as (bytes received, content length)."""

    handler = _FeedbackHandler

    def __init__(self, key):
        self.key = key
        self.mode = "created"
        self.lock = threading.Lock()
        self.reports = []
        self.incomplete = []
        self.refused = 0
        super().__init__()
        self.url = f"http://127.0.0.1:{self.port}/v1/report"

    def snapshot(self):
        """(reports, incomplete uploads, refused keys) received so far."""
        with self.lock:
            return list(self.reports), list(self.incomplete), self.refused


# [SECTION] the update server

MANIFEST_PATH = "/corvane/latest.json"
PUBLISHED = "2026-12-01T09:30:00Z"
NOTES = "Faster refits.\nA Send Feedback window.\nFixes for imported bodies."


class TestKey:
    """An Ed25519 key pair made with `openssl genpkey` in `folder`: its public key as the 64 hex
    digits of TVL_UPDATE_PUBLIC_KEY, and signatures made with `openssl pkeyutl`."""

    def __init__(self, folder):
        self.openssl = require_program("openssl")
        self.folder = folder
        self.pem = os.path.join(folder, "update-key.pem")
        self._run("genpkey", "-algorithm", "ed25519", "-out", self.pem)
        der = self._run("pkey", "-in", self.pem, "-pubout", "-outform", "DER", binary=True)
        # the SubjectPublicKeyInfo of an Ed25519 key ends in the 32 bytes of the key itself
        self.public_hex = der[-32:].hex()

    def _run(self, *args, binary=False):
        done = subprocess.run([self.openssl, *args], capture_output=True, timeout=60)
        if done.returncode != 0:
            raise HarnessError(f"openssl {args[0]} failed: {done.stderr.decode(errors='replace')}")
        return done.stdout if binary else done.stdout.decode()

    def sign(self, message):
        """The Base64 (padded) Ed25519 signature of the bytes `message`."""
        message_file = os.path.join(self.folder, "signed-message.bin")
        with open(message_file, "wb") as f:
            f.write(message)
        signature = self._run("pkeyutl", "-sign", "-inkey", self.pem, "-rawin", "-in", message_file, binary=True)
        assert len(signature) == 64, len(signature)
        return base64.b64encode(signature).decode("ascii")


SIGNING_CONTEXT = b"corvane update manifest signature\n"


def signed_manifest(key, fields):
    """The manifest document (a dict) of `fields` with its signature: the context line, then the
    fields' canonical JSON (names in byte order, compact, UTF-8, `signature` left out)."""
    fields = {name: value for name, value in fields.items() if value is not None}
    canonical = json.dumps(fields, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return dict(fields, signature=key.sign(SIGNING_CONTEXT + canonical.encode("utf-8")))


class _UpdateHandler(_Handler):
    def do_GET(self):  # noqa: N802 (the base class's name)
        server = self.server.owner
        with server.lock:
            server.requests.append(self.path)
        if self.path == MANIFEST_PATH:
            server.gate.pass_through()
            if server.manifest_mode == "error":
                self.answer(500, b"the test update server is down", "text/plain")
            else:
                self.answer(200, server.manifests[server.manifest_mode])
        elif self.path == "/" + server.setup_name and server.setup_mode == "endless":
            # the signed setup, then noise that never ends: no length, until the program hangs up
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            self.close_connection = True
            noise = bytes(server.PACED_PIECE)
            sent = 0
            try:
                self.wfile.write(server.setup)
                sent = len(server.setup)
                while sent < server.ENDLESS_LIMIT:
                    self.wfile.write(noise)
                    self.wfile.flush()
                    sent += len(noise)
            except OSError:  # the program stopped reading
                pass
            with server.lock:
                server.endless_sent = sent
        elif self.path == "/" + server.setup_name:
            data = server.setup
            if server.setup_mode == "tampered":
                data = data[:1000] + bytes([data[1000] ^ 0xFF]) + data[1001:]
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                # in paced pieces: the program reports progress at most every 100 ms, so a
                # piece after a pause shows in its state before the hold
                for start in range(0, server.HELD_AT, server.PACED_PIECE):
                    self.wfile.write(data[start:min(start + server.PACED_PIECE, server.HELD_AT)])
                    self.wfile.flush()
                    time.sleep(server.PACE)
                server.gate.pass_through()
                self.wfile.write(data[server.HELD_AT:])
            except OSError:  # the program stopped reading (a cancelled download)
                self.close_connection = True
        else:
            self.answer(404, {"error": f"no {self.path} here"})


class UpdateServer(_Service):
    """The update server: `manifest_url` serves a manifest signed with a TestKey made in
    `folder`, for version 0.3.0 (`manifest_mode` "available"; "required" with 0.3.0 as its
    min_version), for the running 0.2.0 ("latest"), or a 500 ("error"); the setup `setup_name` it names is `setup` (stub bytes on
    this server), whole ("normal"), with one byte changed ("tampered"), or whole and then followed
    by noise without end ("endless": no length, sent until the program hangs up, at most
    ENDLESS_LIMIT bytes; `endless_sent` counts what went out). A held server stops a manifest
    before its answer and a setup after HELD_AT bytes."""

    handler = _UpdateHandler
    VERSION = "0.3.0"
    SETUP_BYTES = 600_000
    # The setup's first bytes go out in pieces with pauses (pacing only; the tests wait on
    # conditions), and a held setup stops after them.
    HELD_AT = 300_000
    PACED_PIECE = 100_000
    PACE = 0.25
    # Where an endless setup gives up on a program that never stops reading.
    ENDLESS_LIMIT = 400 << 20

    def __init__(self, folder):
        self.lock = threading.Lock()
        self.requests = []
        self.manifest_mode = "available"
        self.setup_mode = "normal"
        self.endless_sent = None
        self.setup_name = f"Corvane-setup-{self.VERSION}.exe"
        # a stub that begins like a Windows program; the rest is fixed noise
        self.setup = b"MZ" + hashlib.shake_256(b"corvane e2e setup").digest(self.SETUP_BYTES - 2)
        super().__init__()
        self.key = TestKey(folder)
        self.manifest_url = f"http://127.0.0.1:{self.port}{MANIFEST_PATH}"
        base = {"published": PUBLISHED, "notes": NOTES, "url": f"http://127.0.0.1:{self.port}/{self.setup_name}",
                "size": len(self.setup), "sha256": hashlib.sha256(self.setup).hexdigest(), "min_version": None}
        self.manifests = {
            "available": signed_manifest(self.key, dict(base, version=self.VERSION)),
            "latest": signed_manifest(self.key, dict(base, version="0.2.0")),
            "required": signed_manifest(self.key, dict(base, version=self.VERSION, min_version=self.VERSION)),
        }

    def env(self):
        """The program's environment for this server."""
        return {"TVL_UPDATE_URL": self.manifest_url, "TVL_UPDATE_PUBLIC_KEY": self.key.public_hex}

    def request_count(self, path):
        with self.lock:
            return self.requests.count(path)
