#!/usr/bin/env python3
"""Writes a journal of COUNT records shaped like the hook's: about COUNT/100 sessions of seven
agents, run a few dozen at a time over the past week, claude-code's with sub-agents whose calls
carry the main session's id. The last records are recorded a minute before now.

usage: journal_gen.py FILE [COUNT] [DAYS] [SHORT]     spread over DAYS (default 7) days
With SHORT given (any value), every session is ten events, a sub-agent's among them: COUNT/10
sessions, the shape where the number of trees, not of events, is what costs."""
import hashlib, json, random, sys, time

def topo(prefix, a, b, c):
    h = hashlib.sha256()
    for t in (a, b, c):
        t = t.encode()
        h.update(len(t).to_bytes(8, "big")); h.update(t)
    return prefix + "_" + h.hexdigest()[:32]

AGENTS = ["claude", "codex", "gemini", "cursor", "opencode", "copilot", "factory"]
TOOLS = ["Bash", "Read", "Edit", "Grep", "Write", "WebFetch"]

def session_events(agent, rng):
    """The (native event, kind, tool, in sub-agent) of one session, in order."""
    ev = [("SessionStart", "agent.session.started", None, False)]
    for _ in range(rng.randint(2, 6)):
        ev.append(("UserPromptSubmit", "agent.turn.started", None, False))
        for _ in range(rng.randint(3, 10)):
            tool = rng.choice(TOOLS)
            ev.append(("PreToolUse", "agent.state.changed", tool, False))
            if rng.random() < 0.1:
                ev.append(("PermissionRequest", "agent.approval.requested", tool, False))
            ev.append(("PostToolUse", "agent.state.changed", tool, False))
        if agent == "claude" and rng.random() < 0.5:
            ev.append(("SubagentStart", "agent.child.spawned", None, True))
            for _ in range(rng.randint(2, 8)):
                tool = rng.choice(TOOLS)
                ev.append(("PreToolUse", "agent.state.changed", tool, True))
                ev.append(("PostToolUse", "agent.state.changed", tool, True))
            ev.append(("SubagentStop", "agent.child.completed", None, True))
        ev.append(("Stop", "agent.turn.completed", None, False))
    if rng.random() < 0.7:
        ev.append(("SessionEnd", "agent.session.ended", None, False))
    return ev

def short_session(agent, rng):
    """Ten events: a turn with one tool, a sub-agent with one tool, the end."""
    tool = rng.choice(TOOLS)
    return [("SessionStart", "agent.session.started", None, False),
            ("UserPromptSubmit", "agent.turn.started", None, False),
            ("PreToolUse", "agent.state.changed", tool, False),
            ("PostToolUse", "agent.state.changed", tool, False),
            ("SubagentStart", "agent.child.spawned", None, True),
            ("PreToolUse", "agent.state.changed", tool, True),
            ("PostToolUse", "agent.state.changed", tool, True),
            ("SubagentStop", "agent.child.completed", None, True),
            ("Stop", "agent.turn.completed", None, False),
            ("SessionEnd", "agent.session.ended", None, False)]

def main():
    path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    rng = random.Random(21)
    end_ms = int(time.time() * 1000) - 60_000
    days = float(sys.argv[3]) if len(sys.argv) > 3 else 7
    events_of = short_session if len(sys.argv) > 4 else session_events
    start_ms = end_ms - int(days * 86_400_000)
    step = (end_ms - start_ms) / count
    running, written, serial = [], 0, 0
    with open(path, "w") as out:
        while written < count:
            while len(running) < 40:
                serial += 1
                agent = rng.choice(AGENTS)
                sid = "%08x-%04x-7%03x-9%03x-%012x" % (rng.getrandbits(32), rng.getrandbits(16), rng.getrandbits(12),
                                                        rng.getrandbits(12), rng.getrandbits(48))
                running.append({"agent": agent, "sid": sid, "events": events_of(agent, rng), "i": 0,
                                "cwd": "/home/dev/src/project-%d" % (serial % 300), "sub": "a%015x" % rng.getrandbits(60)})
            s = rng.choice(running)
            native, kind, tool, inside = s["events"][s["i"]]
            s["i"] += 1
            if s["i"] == len(s["events"]):
                running.remove(s)
            tree = topo("agenttree", s["agent"], "session", s["sid"])
            root = topo("agentnode", tree, "session", s["sid"])
            norm = {"agent_session_id": s["sid"], "cwd": s["cwd"], "agent_tree_id": tree,
                    "transcript_path": "/home/dev/.agent/sessions/%s.jsonl" % s["sid"]}
            if native in ("SubagentStart", "SubagentStop"):
                norm.update(native_agent_id=s["sub"], agent_type="general-purpose",
                            agent_node_id=topo("agentnode", tree, "agent", s["sub"]), agent_identity_quality="native",
                            parent_agent_node_id=root, agent_relation="provider_root")
            else:
                norm.update(agent_node_id=root, agent_identity_quality="session", agent_relation="root")
                if inside:
                    norm.update(native_agent_id=s["sub"], agent_type="general-purpose")
            if tool:
                norm["tool_name"] = tool
                norm["tool_use_id"] = "toolu_%024x" % rng.getrandbits(96)
            at_ms = int(start_ms + written * step)
            at = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(at_ms / 1000)) + ".%03dZ" % (at_ms % 1000)
            event = {"causation_id": None, "kind": kind, "manifest_version": 1, "occurred_at_ms": str(at_ms),
                     "payload": {"adapter": {"id": s["agent"]}, "native_event": native, "normalized": norm,
                                 "hook_event_name": native, "prompt": "[redacted]"},
                     "producer_id": "vesk-tui-hook", "schema_version": 1,
                     "subjects": [{"kind": "agent_tree", "id": tree}, {"kind": "agent_node", "id": norm["agent_node_id"]}]}
            del event["causation_id"]
            written += 1
            out.write(json.dumps({"event": event, "event_id": "event-%d" % written, "recorded_at": at,
                                  "idempotency_key": "bench-%d" % written, "request_id": "request-%d" % written,
                                  "sequence": str(written)}, separators=(",", ":")) + "\n")

main()
