#!/usr/bin/env bash
# The main job on this machine: installs what is missing, builds, starts the local journal server
# (vesk-tui-journal serve) on a temporary socket, runs vesk-tui-hook as an agent would for one short
# session with a sub-agent, prints what the server recorded, then the session as `vesk-tui-journal
# show` and `vesk-tui-journal tree` see it, and stops the server. VESK_BUILD_DIR picks another
# build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VESK_BUILD_DIR:-build}
bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target vesk-tui-hook vesk-tui-journal >/dev/null

hook=$build/tui/bin/vesk-tui-hook
vesk_journal=$build/tui/journal/vesk-tui-journal
fixtures=tests/fixtures/agents

# mktemp -d makes a directory of mode 0700, which the server requires for its socket.
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

socket=$work/vesk.sock
journal=$work/journal.jsonl
"$vesk_journal" serve --socket "$socket" --journal "$journal" >"$work/events" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
  [ -S "$socket" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.05
done

# What an agent's hook configuration sets: the socket, and the terminal the agent runs in.
export VESK_TUI_SOCKET=$socket
export VESK_TUI_TERMINAL_ID=term_$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')

session=(
  "claude-code SessionStart     claude-code/SessionStart.json"
  "claude-code UserPromptSubmit claude-code/UserPromptSubmit.json"
  "claude-code PreToolUse       claude-code/PreToolUse.json"
  "claude-code PostToolUse      claude-code/PostToolUse.json"
  "claude-code SubagentStart    claude-code/SubagentStart.json"
  "claude-code PreToolUse       claude-code/PreToolUse.inside-subagent.json"
  "claude-code SubagentStop     claude-code/SubagentStop.json"
  "claude-code Stop             claude-code/Stop.json"
)
echo "== one session's hook callbacks (terminal $VESK_TUI_TERMINAL_ID)"
for step in "${session[@]}"; do
  read -r agent event payload <<<"$step"
  if "$hook" "$agent" "$event" <"$fixtures/$payload"; then
    printf '  %-12s %-17s acknowledged\n' "$agent" "$event"
  else
    printf '  %-12s %-17s FAILED (exit %s)\n' "$agent" "$event" "$?"
    exit 1
  fi
done

echo
echo "== the server's view, one line per recorded event"
cat "$work/events"
echo
echo "== the journal file ($(wc -l <"$journal") records; the first one in full)"
head -n 1 "$journal" | python3 -m json.tool
echo
echo "== vesk-tui-journal show: one line per event"
"$vesk_journal" show --journal "$journal"
echo
echo "== vesk-tui-journal tree: which agent started which, and what each is doing"
"$vesk_journal" tree --journal "$journal"
