#!/usr/bin/env python3
"""Checks what one real agent's run left in the journal and in `tree --json`.

usage: check.py AGENT JOURNAL TREE_JSON_FILE KIND...
Each KIND must be recorded at least once; a tool call must carry its session and tool name; every
node of every tree must hang where its records say (no orphan, no unplaced record). Prints one
summary line; exits 1 with the reasons when something is missing.
"""
import json
import sys


def main():
    agent, journal, tree_file, kinds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    events = []
    with open(journal) as lines:
        for line in lines:
            events.append(json.loads(line)["event"])
    problems = []
    seen = [e["kind"] for e in events]
    for kind in kinds:
        if kind not in seen:
            problems.append("no %s" % kind)
    tools = [e["payload"]["normalized"] for e in events if e["payload"]["normalized"].get("tool_name")]
    tool_names = sorted({n["tool_name"] for n in tools})
    if not tools:
        problems.append("no record names a tool")
    elif not any(n.get("agent_session_id") for n in tools):
        problems.append("no tool record names its session")
    trees = []
    with open(tree_file) as lines:
        for line in lines:
            if line.strip():
                trees.append(json.loads(line))
    nodes = [n for t in trees for n in t["nodes"]]
    for tree in trees:
        if tree.get("unplaced_events"):
            problems.append("%s: %d unplaced records" % (tree["agent_tree_id"], tree["unplaced_events"]))
    for node in nodes:
        if node["placement"] not in ("root", "child"):
            problems.append("%s is %s" % (node["agent_node_id"], node["placement"]))
    children = sum(1 for n in nodes if n["placement"] == "child")
    print("%s: %d records, %d trees, %d nodes (%d sub-agents), tools %s, kinds %s" % (
        agent, len(events), len(trees), len(nodes), children, ",".join(tool_names) or "-",
        ",".join(sorted(set(seen)))))
    if problems:
        print("%s: FAIL: %s" % (agent, "; ".join(problems)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
