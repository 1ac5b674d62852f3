#!/usr/bin/env python3
"""Fails when a product file includes a header from a floor it may not see.

The floors, lowest first; each may include its own headers and those listed for it. Test code
(unit tests, fakes, tests/, fuzz/, bench/) may include anything; product code never includes
tests/.
"""
import re
import subprocess
import sys
from pathlib import Path

MAY_INCLUDE = {
    "base": set(),
    "platform": {"base"},
    "resource": {"base"},
    "workspace_registry": {"base", "resource"},
    "agent_hooks": {"base", "resource", "workspace_registry"},
    "hook": {"base", "platform", "resource", "workspace_registry", "agent_hooks"},
    # What the agents' own files say their model calls used, and what that costs.
    "usage": {"base", "platform"},
    "server": {"base", "platform", "resource", "workspace_registry", "agent_hooks", "usage"},
    # The team database, written by the server's replicator and read by the views.
    "team": {"base", "platform", "resource", "workspace_registry", "agent_hooks", "server"},
    # The journal command: its plumbing, two rooms that never see each other, and the doors.
    "journal_plumbing": {"base", "platform", "resource", "workspace_registry", "agent_hooks", "server"},
    "journal_view": {"base", "platform", "resource", "workspace_registry", "agent_hooks", "server", "team",
                     "journal_plumbing", "usage"},
    "journal_wiring": {"base", "platform", "resource", "workspace_registry", "agent_hooks", "journal_plumbing"},
    "journal": {"base", "platform", "resource", "workspace_registry", "agent_hooks", "server", "team",
                "journal_plumbing", "journal_view", "journal_wiring", "usage"},
}
FLOOR_OF_DIR = {"tui/bin": "hook", "tui/usage": "usage", "tui/server": "server", "tui/team": "team", "tui/journal/view": "journal_view",
                "tui/journal/wiring": "journal_wiring", "tui/journal": "journal"}
# The small shared plumbing at the top of the journal command, below both rooms.
JOURNAL_PLUMBING = {"arguments", "command", "terminal", "environment", "system_environment", "agent_names", "agents", "default_paths"}


def floor(path: str):
    parts = path.split("/")
    if parts[0] == "tui-core":
        if len(parts) > 2 and parts[1] in MAY_INCLUDE:
            return parts[1]
        return "base"  # error, check, text, digest, protocol, json/
    if parts[0] == "tests":
        return "tests"
    if parts[:2] == ["tui", "journal"] and len(parts) == 3 and Path(parts[2]).stem in JOURNAL_PLUMBING:
        return "journal_plumbing"
    for depth in (3, 2):
        if "/".join(parts[:depth]) in FLOOR_OF_DIR:
            return FLOOR_OF_DIR["/".join(parts[:depth])]
    return None


def is_test_code(path: str) -> bool:
    name = Path(path).name
    return (path.startswith(("tests/", "fuzz/", "bench/")) or name.endswith("_test.cc")
            or name.startswith("fake_") or "_for_test" in name)


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "*.cc", "*.h"], capture_output=True, text=True)
    if listed.returncode == 0:
        files = listed.stdout.split()
    else:  # a copy without its history: every source below the floors' folders
        files = sorted(str(p.relative_to(root)) for top in ("tui-core", "tui") for p in (root / top).rglob("*")
                       if p.suffix in (".cc", ".h"))
    wrong = []
    for path in files:
        here = floor(path)
        if here is None or is_test_code(path):
            continue
        text = (root / path).read_text(errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            found = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not found:
                continue
            there = floor(found.group(1))
            if there is None or there == here or there in MAY_INCLUDE[here]:
                continue
            wrong.append(f"{path}:{number}: the {here} floor includes {found.group(1)} ({there})")
    for line in wrong:
        print(line)
    print(f"{len(files)} files read, {len(wrong)} includes against the floors")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
