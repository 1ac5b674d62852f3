#!/usr/bin/env python3
"""What a hook written in Python would do, for the whole-process benchmark: parse the payload,
wrap it in a minimal journal event and the request envelope, send it to $VESK_TUI_SOCKET and wait
for the acknowledgement."""
import json
import os
import socket
import sys


def main():
    path = os.environ.get("VESK_TUI_SOCKET")
    if not path:
        return 0
    raw = sys.stdin.buffer.read(1048577)
    if len(raw) > 1048576:
        print("python_hook: payload too large", file=sys.stderr)
        return 1
    payload = json.loads(raw) if raw.strip() else {}
    digits = os.urandom(16).hex()
    request = {
        "id": "request_" + digits,
        "idempotency_key": "mutation_" + digits,
        "operation": "session.journal.append",
        "params": {
            "event": {
                "kind": "agent.state.changed",
                "manifest_version": 1,
                "payload": payload,
                "producer_id": "vesk_agent",
                "schema_version": 1,
                "sensitivity": "sensitive",
                "subjects": [],
            },
            "machine": "current",
            "session": "current",
        },
        "protocol": "vesk.protocol/2",
        "type": "request",
    }
    line = json.dumps(request, separators=(",", ":"), sort_keys=True, ensure_ascii=False).encode() + b"\n"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
        conn.settimeout(4)
        conn.connect(path)
        conn.sendall(line)
        response = conn.makefile("rb").readline()
    answer = json.loads(response)
    if answer.get("id") != request["id"] or answer.get("ok") is not True:
        print("python_hook:", response.decode(errors="replace").strip(), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
