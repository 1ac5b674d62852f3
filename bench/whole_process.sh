#!/usr/bin/env bash
# Whole-process benchmark (not a test): vesk-tui-hook against the local journal server, beside a
# minimal static C forwarder (the floor of the job) and a Python hook, on a small and on the
# 1 MiB fixture. Reports wall-time medians and their ratios, peak memory and page faults.
#   bash bench/whole_process.sh [BUILD_DIR]      (default: build; ROUNDS, RUNS change the sample)
# These machines are noisy: the three commands run in rounds of hyperfine with the order rotated,
# and the medians are taken over all rounds. hyperfine 1.15 cannot feed standard input without a
# shell, so each run goes through sh, whose start-up hyperfine measures and subtracts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-6}
runs=${RUNS:-10}
hook=$build/tui/bin/vesk-tui-hook
server=$build/tui/server/vesk-tui-journal-server
fixtures=tests/fixtures/agents
for tool in hyperfine /usr/bin/time cc python3; do
  command -v "$tool" >/dev/null || { echo "whole_process: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done
if [ ! -x "$hook" ] || [ ! -x "$server" ]; then
  echo "whole_process: build first: cmake --build $build --target vesk-tui-hook vesk-tui-journal-server" >&2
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
"$server" --socket "$work/s.sock" --journal /dev/null >/dev/null 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -S "$work/s.sock" ] && break; sleep 0.05; done
export VESK_TUI_SOCKET=$work/s.sock

sizes=(
  "small cursor subagentStop   $fixtures/cursor/subagentStop.json"
  "1mib  cursor beforeReadFile $fixtures/cursor/beforeReadFile.large-1mb.json"
)
for entry in "${sizes[@]}"; do
  read -r label agent event payload <<<"$entry"
  names=(hook forwarder python)
  argvs=("$hook $agent $event" "$work/forwarder" "python3 bench/python_hook.py")
  commands=()
  for a in "${argvs[@]}"; do commands+=("$a <$payload"); done
  for name in "${!names[@]}"; do
    # Each command must be acknowledged before it is timed.
    sh -c "${commands[$name]}" || { echo "whole_process: ${names[$name]} failed on $payload" >&2; exit 1; }
  done
  for round in $(seq "$rounds"); do
    args=()
    for k in 0 1 2; do
      i=$(( (k + round) % 3 ))
      args+=(-n "${names[$i]}" "${commands[$i]}")
    done
    hyperfine --style none --warmup 3 --runs "$runs" --export-json "$work/$label.$round.json" "${args[@]}" >"$work/hyperfine.log" 2>&1 ||
      { cat "$work/hyperfine.log" >&2; exit 1; }
  done
  for k in $(seq 5); do
    for name in "${!names[@]}"; do
      # No shell in between: its own memory and faults would count too. Paths have no spaces.
      # shellcheck disable=SC2086
      /usr/bin/time -a -o "$work/$label.${names[$name]}.mem" -f '%M %R %F' ${argvs[$name]} <"$payload"
    done
  done
  printf '%s %s %s\n' "$label" "$(wc -c <"$payload")" "$payload" >>"$work/sizes"
done

python3 - "$work" <<'PY'
import glob, json, os, statistics, sys
work = sys.argv[1]
for line in open(os.path.join(work, "sizes")):
    label, size, path = line.split()
    times = {}
    for f in sorted(glob.glob(os.path.join(work, f"{label}.*.json"))):
        for result in json.load(open(f))["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
    med = {name: statistics.median(t) * 1000 for name, t in times.items()}
    print(f"\n{label}: {path} ({int(size):,} bytes), {len(times['hook'])} runs each")
    print(f"  {'command':<10} {'median ms':>10} {'peak RSS KiB':>13} {'minor faults':>13} {'major':>6}")
    for name in ("hook", "forwarder", "python"):
        rows = [list(map(int, l.split())) for l in open(os.path.join(work, f"{label}.{name}.mem")) if l.strip()]
        rss, minor, major = (statistics.median(r[i] for r in rows) for i in range(3))
        print(f"  {name:<10} {med[name]:>10.2f} {rss:>13.0f} {minor:>13.0f} {major:>6.0f}")
    print(f"  ratios: hook/forwarder {med['hook'] / med['forwarder']:.2f}, python/hook {med['python'] / med['hook']:.2f}")
PY
