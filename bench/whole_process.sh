#!/usr/bin/env bash
# Whole-process benchmark (not a test): vesk-tui-hook beside a minimal static C forwarder (the
# floor of the job) and a Python hook, on three payloads: a small one, the 1 MiB fixture that is
# one big string, and a generated 1 MiB payload of about 5,000 small objects. The peer is
# bench/ack_sink.c, which acknowledges without parsing, so the figures are the clients' own.
# Reports median wall times and their ratios to the forwarder, peak memory, page faults, and the
# hook's instruction count under callgrind (which does not depend on the machine's load).
#   bash bench/whole_process.sh [BUILD_DIR]      (default: build; ROUNDS changes the sample)
# These machines are noisy: the commands are interleaved run by run, and each figure is the
# median over all rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-60}
hook=$build/tui/bin/vesk-tui-hook
fixtures=tests/fixtures/agents
for tool in cc python3; do
  command -v "$tool" >/dev/null || { echo "whole_process: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done
if [ ! -x "$hook" ]; then
  echo "whole_process: build first: cmake --build $build --target vesk-tui-hook" >&2
  exit 1
fi

work=$(mktemp -d)
sink_pid=
cleanup() {
  [ -n "$sink_pid" ] && { kill -TERM "$sink_pid" 2>/dev/null || true; wait "$sink_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cc -O2 -static -o "$work/forwarder" bench/forwarder.c
cc -O2 -o "$work/ack_sink" bench/ack_sink.c
cc -O2 -o "$work/spawn_bench" bench/spawn_bench.c
python3 bench/small_objects_payload.py >"$work/small-objects.json"
"$work/ack_sink" "$work/s.sock" &
sink_pid=$!
for _ in $(seq 100); do [ -S "$work/s.sock" ] && break; sleep 0.05; done
export VESK_TUI_SOCKET=$work/s.sock

payloads=(
  "2kb        claude-code PostToolUse    $fixtures/claude-code/PostToolUse.json"
  "1mib-str   cursor      beforeReadFile $fixtures/cursor/beforeReadFile.large-1mb.json"
  "1mib-objs  claude-code PostToolUse    $work/small-objects.json"
)
for entry in "${payloads[@]}"; do
  read -r label agent event payload <<<"$entry"
  echo
  echo "$label: $(basename "$payload") ($(wc -c <"$payload") bytes), $rounds interleaved rounds"
  # spawn_bench runs the commands in turn, round after round, each with the payload on its
  # standard input and no shell in between; the ratio column is against the first command.
  "$work/spawn_bench" "$payload" "$rounds" "$work/forwarder" "$hook|$agent|$event" "python3|bench/python_hook.py"
  if command -v valgrind >/dev/null; then
    for client in "$work/forwarder" "$hook $agent $event"; do
      # shellcheck disable=SC2086
      valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" $client <"$payload" >/dev/null 2>"$work/cg.log"
      printf '  instructions %-44s %s\n' "$(basename "${client%% *}")" \
        "$(sed -n 's/^==[0-9]*== Collected : //p' "$work/cg.log")"
    done
  fi
done
