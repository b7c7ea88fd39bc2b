#!/usr/bin/env python3
"""The loopback stand-ins of the feedback endpoint and the update server: the manifest's
signature verifies under the test key with openssl over the signed message (the context line and
the canonical JSON), the setup matches the manifest whole and differs by one byte when tampered,
the manifest modes; the endpoint answers a wrong key with 401, a report with its receipt (fields
and files read back) or a 503, and holds an upload until released."""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import threading
import urllib.error
import urllib.request

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit.e2e.loopback_services import SIGNING_CONTEXT, FeedbackEndpoint, UpdateServer  # noqa: E402

KEY = "test-feedback-key-0123456789abcdefghijk"
# The DER head of an Ed25519 SubjectPublicKeyInfo; the 32 key bytes follow it.
ED25519_SPKI_HEAD = bytes.fromhex("302a300506032b6570032100")


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=60) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def post(url, body, key, boundary="XX"):
    request = urllib.request.Request(url, data=body, headers={
        "content-type": f"multipart/form-data; boundary={boundary}", "x-app-key": key})
    return get(request)


def verify(folder, public_hex, message, signature_base64):
    """openssl's verdict on an Ed25519 signature under the hex public key."""
    der = os.path.join(folder, "public.der")
    with open(der, "wb") as f:
        f.write(ED25519_SPKI_HEAD + bytes.fromhex(public_hex))
    paths = {name: os.path.join(folder, name) for name in ("message.bin", "signature.bin")}
    with open(paths["message.bin"], "wb") as f:
        f.write(message)
    with open(paths["signature.bin"], "wb") as f:
        f.write(base64.b64decode(signature_base64, validate=True))
    done = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", der, "-keyform", "DER", "-rawin",
                           "-in", paths["message.bin"], "-sigfile", paths["signature.bin"]],
                          capture_output=True, text=True, timeout=60)
    return done.returncode == 0


def test_update_server(folder):
    with UpdateServer(folder) as server:
        env = server.env()
        assert env["TVL_UPDATE_URL"] == server.manifest_url and len(env["TVL_UPDATE_PUBLIC_KEY"]) == 64
        for mode, version, min_version in (("available", "0.3.0", None), ("latest", "0.2.0", None),
                                           ("required", "0.3.0", "0.3.0")):
            server.manifest_mode = mode
            status, body = get(server.manifest_url)
            manifest = json.loads(body)
            assert status == 200 and manifest["version"] == version and manifest.get("min_version") == min_version
            fields = {name: value for name, value in manifest.items() if name != "signature"}
            canonical = json.dumps(fields, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
            assert canonical.startswith(b'{"min_version"' if min_version else b'{"notes":"Faster refits.\\n'), canonical
            assert verify(folder, server.key.public_hex, SIGNING_CONTEXT + canonical, manifest["signature"]), mode
            assert not verify(folder, server.key.public_hex, SIGNING_CONTEXT + canonical + b" ", manifest["signature"])
        server.manifest_mode = "error"
        assert get(server.manifest_url)[0] == 500

        status, setup = get(manifest["url"])
        assert status == 200 and len(setup) == manifest["size"] == server.SETUP_BYTES
        assert hashlib.sha256(setup).hexdigest() == manifest["sha256"] and setup.startswith(b"MZ")
        server.setup_mode = "tampered"
        tampered = get(manifest["url"])[1]
        assert len(tampered) == len(setup) and sum(a != b for a, b in zip(tampered, setup)) == 1
        assert server.request_count("/corvane/latest.json") == 4


def test_feedback_endpoint():
    body = (b'--XX\r\nContent-Disposition: form-data; name="title"\r\n\r\nA title\r\n'
            b'--XX\r\nContent-Disposition: form-data; name="log"; filename="log.txt"\r\n'
            b'Content-Type: text/plain; charset=utf-8\r\n\r\nline 1\nline 2\r\n--XX--\r\n')
    with FeedbackEndpoint(KEY) as endpoint:
        status, answer = post(endpoint.url, body, "not-the-key")
        assert status == 401 and endpoint.snapshot() == ([], [], 1), (status, answer)

        status, answer = post(endpoint.url, body, KEY)
        assert (status, json.loads(answer)) == (201, {"id": "e2e-1", "issue_number": 101})
        report = endpoint.snapshot()[0][0]
        assert report.fields == {"title": "A title"} and report.headers["x-app-key"] == KEY
        assert report.file("log") == ("log.txt", "text/plain", b"line 1\nline 2")

        endpoint.mode = "unavailable"
        status, answer = post(endpoint.url, body, KEY)
        assert status == 503 and json.loads(answer)["error"]["message"], answer

        endpoint.mode = "created"
        endpoint.hold()
        answers = []
        sender = threading.Thread(target=lambda: answers.append(post(endpoint.url, body, KEY)))
        sender.start()
        endpoint.wait_held(60)
        assert answers == [] and len(endpoint.snapshot()[0]) == 2
        endpoint.release()
        sender.join(60)
        assert answers[0][0] == 201 and len(endpoint.snapshot()[0]) == 3, answers


def main():
    with tempfile.TemporaryDirectory(prefix="loopback-services-") as folder:
        test_update_server(folder)
        print("test_update_server: ok")
    test_feedback_endpoint()
    print("test_feedback_endpoint: ok")


if __name__ == "__main__":
    main()
