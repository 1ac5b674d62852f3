#!/usr/bin/env bash
# Load and crash check (not a test): many runs of vesk-tui-hook against the local journal server,
# C at a time, each run with a session id of its own in its payload, then what the journal holds.
#   bash bench/load_crash.sh load  [N] [C]   N runs (default 1000), C at once (default 50)
#   bash bench/load_crash.sh crash [N] [C]   N runs (default 3000); the server is killed with
#                                            SIGKILL and restarted at a third and at two thirds
#   bash bench/load_crash.sh idle  [IDLE]    IDLE connections (default 300) held open and silent
#                                            while 10 hooks run one after another
# BUILD_DIR (default build) picks the build; SERVE_EXTRA adds options to the server's command line
# (SERVE_EXTRA="--rotate-size 256K --keep 1000": the runs go across rotations). Reports acknowledged runs, journal lines, duplicates,
# sequence gaps and latency percentiles; the hook prints no ids, so each run is found in the
# journal by its session id. Exits 1 when a run that exited 0 is not in the journal exactly once,
# when the sequences have a gap or a repeat, or (load and idle) when a run was not acknowledged.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-load}
build=${BUILD_DIR:-build}
hook=$build/tui/bin/vesk-tui-hook
server=$build/tui/journal/vesk-tui-journal
case $mode in
  load) runs=${2:-1000} concurrency=${3:-50} ;;
  crash) runs=${2:-3000} concurrency=${3:-50} ;;
  idle) idle=${2:-300} runs=10 concurrency=1 ;;
  *) echo "usage: $0 load|crash|idle [N|IDLE] [C]" >&2; exit 2 ;;
esac
for tool in cc python3; do
  command -v "$tool" >/dev/null || { echo "load_crash: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done
if [ ! -x "$hook" ] || [ ! -x "$server" ]; then
  echo "load_crash: build first: cmake --build $build --target vesk-tui-hook vesk-tui-journal" >&2
  exit 1
fi

work=$(mktemp -d)
server_pid= driver_pid= holder_pid=
cleanup() {
  for pid in $holder_pid $driver_pid $server_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

starts=0
# Starts the server and waits until it listens (after a kill, its stale socket file is still there).
start_server() {
  "$server" serve --socket "$work/s.sock" --journal "$work/journal.jsonl" ${SERVE_EXTRA:-} "$@" >/dev/null 2>>"$work/server.log" &
  server_pid=$!
  starts=$((starts + 1))
  for _ in $(seq 200); do
    [ "$(grep -c 'listening on' "$work/server.log" || true)" -ge "$starts" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.01
  done
  echo "load_crash: the server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
}

cc -O2 -o "$work/load_driver" bench/load_driver.c
export VESK_TUI_SOCKET=$work/s.sock
prefix="load-$$"
echo "$mode: $runs hook runs, $concurrency at once; journal in $work (on $(df -T "$work" | awk 'NR==2 {print $2}'))"

case $mode in
  load)
    start_server
    began=$(date +%s.%N)
    "$work/load_driver" "$hook" "$runs" "$concurrency" "$prefix" >"$work/results"
    ;;
  crash)
    start_server
    began=$(date +%s.%N)
    "$work/load_driver" "$hook" "$runs" "$concurrency" "$prefix" >"$work/results" &
    driver_pid=$!
    for third in 1 2; do
      target=$((runs * third / 3))
      while [ "$(wc -l <"$work/results")" -lt "$target" ] && kill -0 "$driver_pid" 2>/dev/null; do sleep 0.005; done
      kill -KILL "$server_pid"
      wait "$server_pid" 2>/dev/null || true
      echo "killed the server (SIGKILL) after $(wc -l <"$work/results") finished runs; restarting"
      start_server
    done
    wait "$driver_pid"
    driver_pid=
    ;;
  idle)
    start_server --read-timeout-ms 60000
    # Holds the connections silent; at SIGTERM, reports how many the server has closed.
    python3 - "$work/s.sock" "$idle" "$work/held" <<'EOF' &
import signal, socket, sys, time
path, count, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3]
held = []
for _ in range(count):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    held.append(s)
open(ready, "w").close()
def report(*_):
    closed = 0
    for s in held:
        s.setblocking(False)
        try:
            closed += s.recv(1) == b""
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    print(f"idle connections: {count} opened, {closed} closed by the server, {count - closed} still open")
    sys.exit(0)
signal.signal(signal.SIGTERM, report)
while True:
    time.sleep(1)
EOF
    holder_pid=$!
    while [ ! -e "$work/held" ]; do kill -0 "$holder_pid" || exit 1; sleep 0.01; done
    sleep 0.3  # every held connection is now silent for longer than the server tolerates at its cap
    began=$(date +%s.%N)
    "$work/load_driver" "$hook" "$runs" "$concurrency" "$prefix" >"$work/results"
    kill -TERM "$holder_pid"
    wait "$holder_pid" || true
    holder_pid=
    ;;
esac
ended=$(date +%s.%N)
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=

status=0
python3 - "$mode" "$work/results" "$work/journal.jsonl" "$prefix" "$began" "$ended" <<'EOF' || status=$?
import collections, glob, json, re, sys
mode, results_path, journal_path, prefix, began, ended = sys.argv[1:7]
# The rotated files oldest first (the highest number), then the journal itself.
rotated = [p for p in glob.glob(journal_path + ".*") if re.fullmatch(r"\d+", p[len(journal_path) + 1:])]
files = sorted(rotated, key=lambda p: -int(p[len(journal_path) + 1:])) + [journal_path]
runs = []
for line in open(results_path):
    index, status, micros, *message = line.rstrip("\n").split(" ", 3)
    runs.append((int(index), int(status), int(micros), message[0] if message else ""))
sessions, sequences = collections.Counter(), []
lines = 0
for line in (line for path in files for line in open(path)):
    lines += 1
    record = json.loads(line)
    sequences.append(int(record["sequence"]))
    sessions[record["event"]["payload"]["native"].get("session_id")] += 1
acknowledged = [r for r in runs if r[1] == 0]
failed = [r for r in runs if r[1] != 0]
def session(r): return f"{prefix}-{r[0]}"
missing = [r for r in acknowledged if sessions[session(r)] == 0]
doubled = [r for r in runs if sessions[session(r)] > 1]
recorded_failures = [r for r in failed if sessions[session(r)] == 1]
unique = sorted(set(sequences))
gaps = (unique[-1] - len(unique)) if unique else 0
repeats = len(sequences) - len(unique)
def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, max(0, -(-len(values) * p // 100) - 1))] if values else 0
latencies = [r[2] / 1000 for r in acknowledged]
seconds = float(ended) - float(began)
print(f"runs: {len(runs)}; acknowledged (exit 0): {len(acknowledged)}; failed: {len(failed)}")
print(f"journal lines: {lines} in {len(files)} file{'s' if len(files) > 1 else ''}; sessions recorded twice or more: {len(doubled)}; "
      f"sequence gaps: {gaps}; repeated sequences: {repeats}")
print(f"acknowledged runs missing from the journal: {len(missing)}; failed runs recorded anyway: {len(recorded_failures)}")
print(f"latency of acknowledged runs (ms): p50 {percentile(latencies, 50):.1f}, p95 {percentile(latencies, 95):.1f}, "
      f"p99 {percentile(latencies, 99):.1f}, max {max(latencies, default=0):.1f}; "
      f"{len(runs) / seconds:.0f} runs/s over {seconds:.1f} s")
if failed:
    reasons = collections.Counter(r[3] for r in failed)
    for reason, count in reasons.most_common(5):
        print(f"  {count} failed: {reason}")
bad = missing or doubled or gaps or repeats or (mode != "crash" and failed)
sys.exit(1 if bad else 0)
EOF
echo "server notes: $(grep -c 'refused' "$work/server.log" || true) refusals, $(grep -c 'cut off' "$work/server.log" || true) cut-off tails, $starts starts"
exit $status
