# Reads a multipart/form-data body with python's own MIME parser and prints its parts as JSON:
# name, file name, content type and the bytes (hex), so a test can compare them with what it sent.
# Usage: parse_multipart.py <content-type header value> <body file>
import email.parser
import email.policy
import json
import sys

content_type, body_file = sys.argv[1], sys.argv[2]
with open(body_file, "rb") as f:
    body = f.read()
message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
    b"Content-Type: " + content_type.encode("ascii") + b"\r\n\r\n" + body)
parts = []
for part in message.iter_parts():
    parts.append({
        "name": part.get_param("name", header="content-disposition"),
        "filename": part.get_filename(),
        "content_type": part.get_content_type() if "content-type" in part else None,
        "bytes": part.get_payload(decode=True).hex(),
    })
print(json.dumps({"multipart": message.is_multipart(), "defects": [type(d).__name__ for d in message.defects],
                  "parts": parts}))
