#!/usr/bin/env python3
"""Writes a hook payload of just under 1 MiB made of about 5,000 small objects: a search tool's
response holding an array of small match records, as a PostToolUse payload carries it. The same
bytes every time, so runs compare."""
import json
import sys

LIMIT = 1048576
records = []
base = {
    "session_id": "4d0c6f1e-8a2b-4c3d-9e5f-0a1b2c3d4e5f",
    "transcript_path": "/home/dana/.claude/projects/-home-dana-work-api/4d0c6f1e.jsonl",
    "cwd": "/home/dana/work/api",
    "hook_event_name": "PostToolUse",
    "tool_name": "Grep",
    "tool_use_id": "toolu_01ABCDEF0123456789abcdef",
    "tool_input": {"pattern": "fn handle_", "path": "src"},
    "tool_response": {"matches": records, "truncated": False},
}
i = 0
while True:
    records.append({
        "path": "src/handlers/module_%04d.rs" % (i % 997),
        "line": 10 + i % 300,
        "column": 1 + i % 17,
        "kind": "match",
        "score": round(0.5 + (i % 100) / 200, 3),
        "text": "pub fn handle_%d(req: Request) -> Result<Response>" % i,
        "context": "    // validates the request body before the handler %d runs" % i,
    })
    if len(json.dumps(base, separators=(",", ":")).encode()) > LIMIT - 64:
        records.pop()
        break
    i += 1
sys.stdout.write(json.dumps(base, separators=(",", ":")))
