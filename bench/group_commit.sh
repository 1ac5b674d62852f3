#!/usr/bin/env bash
# Group-commit benchmark (not a test): durable appends per second that the journal server takes
# from 50 clients appending at once, against the same disk's rate of single write+sync, measured
# in the same run; then the same on a disk made slow by delaying every fdatasync (strace fault
# injection, nothing in the product changes); then the cost of rotating a 64 MiB journal. Under
# strace every thread the server starts (one per connection) is attached first, which adds to the
# slow run's latencies; the delay itself is SLOW_US.
#   bash bench/group_commit.sh [SECONDS] [CLIENTS]     defaults: 10 s, 50 clients
# BUILD_DIR (default build) picks the build; BENCH_DIR (default a new folder under /tmp) the disk.
# SLOW_US (default 8000) is the delay added to each fdatasync of the slow run; SLOW=0 skips it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
clients=${2:-50}
build=${BUILD_DIR:-build}
server=$build/tui/journal/vesk-tui-journal
slow_us=${SLOW_US:-8000}
for tool in cc python3; do
  command -v "$tool" >/dev/null || { echo "group_commit: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done
[ -x "$server" ] || { echo "group_commit: build first: cmake --build $build --target vesk-tui-journal" >&2; exit 1; }
if [ "${SLOW:-1}" != 0 ] && ! command -v strace >/dev/null; then
  echo "group_commit: strace is missing for the slow-disk run; run scripts/install-deps.sh or set SLOW=0" >&2
  exit 1
fi

work=$(mktemp -d "${BENCH_DIR:-/tmp}/group-commit.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cc -O2 -pthread -o "$work/append_driver" bench/append_driver.c

# Starts the server (under the command prefix given, if any) and waits until it listens.
start_server() {
  rm -f "$work/server.log"
  "$@" "$server" serve --socket "$work/s.sock" --journal "$work/journal.jsonl" ${SERVE_EXTRA:-} >/dev/null 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 3000); do
    grep -q 'listening on' "$work/server.log" 2>/dev/null && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.01
  done
  echo "group_commit: the server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
}
# Under strace the server is strace's child: it is the one to stop, and strace ends with it.
stop_server() {
  local child
  child=$(cat "/proc/$server_pid/task/$server_pid/children" 2>/dev/null || true)
  kill -TERM ${child:-$server_pid}
  wait "$server_pid" || true
  server_pid=
}
value() { sed -n "s/.* $1=\([^ ]*\).*/\1/p; s/^$1=\([^ ]*\).*/\1/p" <<<"$2" | head -1; }

# One comparison: the single writer's sync rate, then the server under load, side by side.
compare() {
  local label=$1
  shift
  local sync load
  sync=$("$@" "$work/append_driver" sync "$work" 3)
  start_server "$@"
  load=$("$work/append_driver" load "$work/s.sock" "$clients" "$seconds" "$label")
  stop_server
  echo "$label single write+sync: $sync"
  echo "$label server, $clients clients: $load"
  python3 - "$label" "$sync" "$load" <<'PY'
import sys
label, sync, load = sys.argv[1], dict(kv.split("=") for kv in sys.argv[2].split()), dict(kv.split("=") for kv in sys.argv[3].split())
ratio = float(load["rate"]) / float(sync["rate"])
p99_in_syncs = float(load["p99"]) / float(sync["p50"])
print(f"{label}: {ratio:.1f}x the single writer's sync rate (goal >= 10); "
      f"p99 acknowledgement = {p99_in_syncs:.1f} sync times (goal <= 5; one sync = {float(sync['p50']):.2f} ms, median)")
PY
  rm -f "$work"/journal.jsonl*
}

echo "journal in $work (on $(df -T "$work" | awk 'NR==2 {print $2}')); $clients clients for $seconds s"
compare disk
if [ "${SLOW:-1}" != 0 ]; then
  compare slow-disk strace -f -qq -o /dev/null --seccomp-bpf -e trace=fdatasync -e inject=fdatasync:delay_exit="$slow_us"
fi

# Rotation: the append that finds a 64 MiB journal full, timed in-process against the median
# append (one sync) by bench/rotation_bench.cc, so that no scheduling noise of 50 clients hides it.
rotation_bench=$build/bench/vesk_rotation_bench
if [ ! -x "$rotation_bench" ]; then
  echo "rotation: build first: cmake --build $build --target vesk_rotation_bench"
  exit 0
fi
echo "rotation, disk:"
"$rotation_bench" "$work"
if [ "${SLOW:-1}" != 0 ]; then
  echo "rotation, slow disk:"
  strace -f -qq -o /dev/null --seccomp-bpf -e trace=fdatasync,fsync -e inject=fdatasync:delay_exit="$slow_us" \
    -e inject=fsync:delay_exit="$slow_us" "$rotation_bench" "$work"
fi
