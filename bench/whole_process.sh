#!/usr/bin/env bash
# Whole-process benchmark (not a test): vesk-tui-hook against the local journal server, beside a
# minimal static C forwarder (the floor of the job) and a Python hook, on a small and on the
# 1 MiB fixture. Reports wall-time medians and their ratios, peak memory and page faults.
#   bash bench/whole_process.sh [BUILD_DIR]      (default: build; ROUNDS changes the sample)
# These machines are noisy: the three commands are interleaved run by run, and each figure is the
# median over all rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-60}
hook=$build/tui/bin/vesk-tui-hook
journal=$build/tui/journal/vesk-tui-journal
fixtures=tests/fixtures/agents
for tool in cc python3; do
  command -v "$tool" >/dev/null || { echo "whole_process: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done
if [ ! -x "$hook" ] || [ ! -x "$journal" ]; then
  echo "whole_process: build first: cmake --build $build --target vesk-tui-hook vesk-tui-journal" >&2
  exit 1
fi

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && { kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cc -O2 -static -o "$work/forwarder" bench/forwarder.c
# /dev/null as the journal: every command pays the same server work without disk noise or growth.
"$journal" serve --socket "$work/s.sock" --journal /dev/null >/dev/null 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -S "$work/s.sock" ] && break; sleep 0.05; done
export VESK_TUI_SOCKET=$work/s.sock

sizes=(
  "small cursor subagentStop   $fixtures/cursor/subagentStop.json"
  "1mib  cursor beforeReadFile $fixtures/cursor/beforeReadFile.large-1mb.json"
)
cc -O2 -o "$work/spawn_bench" bench/spawn_bench.c
for entry in "${sizes[@]}"; do
  read -r label agent event payload <<<"$entry"
  echo
  echo "$label: $payload ($(wc -c <"$payload") bytes), $rounds interleaved rounds"
  # spawn_bench runs the commands in turn, round after round, each with the payload on its
  # standard input and no shell in between; the ratio column is against the first command.
  "$work/spawn_bench" "$payload" "$rounds" "$work/forwarder" "$hook|$agent|$event" "python3|bench/python_hook.py"
done
