#!/usr/bin/env bash
# Group-commit benchmark (not a test): durable appends per second that the journal server takes
# from 50 clients appending at once, against the same disk's rate of single write+sync, measured
# in the same run, and the rate of the bare exchange against a peer that does no work at all;
# then the same on a disk made slow, twice: below the file system, a
# device-mapper delay target on a loop device (as root, where the kernel has device-mapper; every
# write and flush of the device waits SLOW_US, so no tracer stands between the server and its
# syscalls), by delaying every fdatasync with bench/slow_sync.c preloaded into the server and the
# single writer (no tracer either), and by strace fault injection (nothing in the product
# changes); then the cost of rotating a 64 MiB journal. Under strace the server's threads stop at
# each traced call, which adds to that run's latencies.
#   bash bench/group_commit.sh [SECONDS] [CLIENTS]     defaults: 10 s, 50 clients
# BUILD_DIR (default build) picks the build; BENCH_DIR (default a new folder under /tmp) the disk.
# SLOW_US (default 8000) is the delay added to each fdatasync, or to each write and flush of the
# delayed device; SLOW=0 skips the slow runs, DM_DELAY=0 only the device-mapper one.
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
data=$work  # where the journal and the sync probe go
server_pid= sink_pid=
loop= dm_name= dm_mounted=
cleanup() {
  [ -z "$sink_pid" ] || kill -TERM "$sink_pid" 2>/dev/null || true
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  [ -z "$dm_mounted" ] || umount "$work/dm" || true
  [ -z "$dm_name" ] || dmsetup remove "$dm_name" || true
  [ -z "$loop" ] || losetup -d "$loop" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cc -O2 -pthread -o "$work/append_driver" bench/append_driver.c
cc -O2 -shared -fPIC -o "$work/slow_sync.so" bench/slow_sync.c -ldl
cc -O2 -o "$work/ack_sink" bench/ack_sink.c

# Starts the server (under the command prefix given, if any) and waits until it listens.
start_server() {
  rm -f "$work/server.log"
  "$@" "$server" serve --socket "$work/s.sock" --journal "$data/journal.jsonl" ${SERVE_EXTRA:-} >/dev/null 2>"$work/server.log" &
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
  sync=$("$@" "$work/append_driver" sync "$data" 3)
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
  rm -f "$data"/journal.jsonl* "$data"/sync-probe
}

# Mounts an ext4 file system on a loop device behind a device-mapper delay target at $work/dm;
# says why not and fails when this machine cannot (no root, no device-mapper in the kernel).
setup_delayed_disk() {
  local tool out sectors
  if [ "$(id -u)" != 0 ]; then echo "dm-delay: skipped: needs root"; return 1; fi
  for tool in dmsetup losetup blockdev mkfs.ext4 mount; do
    command -v "$tool" >/dev/null || { echo "dm-delay: skipped: $tool is missing; run scripts/install-deps.sh"; return 1; }
  done
  truncate -s 1G "$work/disk.img"
  if ! out=$(losetup -f --show "$work/disk.img" 2>&1); then echo "dm-delay: skipped: losetup: $out"; return 1; fi
  loop=$out
  sectors=$(blockdev --getsz "$loop")
  # Reads as they are; writes (and the flushes among them) wait SLOW_US, rounded to milliseconds.
  if ! out=$(dmsetup create "vesk-bench-$$" --table "0 $sectors delay $loop 0 0 $loop 0 $(( (slow_us + 999) / 1000 ))" 2>&1); then
    echo "dm-delay: skipped: dmsetup create: $(head -1 <<<"$out")"
    return 1
  fi
  dm_name=vesk-bench-$$
  mkfs.ext4 -q "/dev/mapper/$dm_name"
  mkdir "$work/dm"
  mount "/dev/mapper/$dm_name" "$work/dm"
  dm_mounted=1
}

echo "journal in $work (on $(df -T "$work" | awk 'NR==2 {print $2}')); $clients clients for $seconds s"
compare disk
# The floor of the exchange on this machine: bench/ack_sink.c answers each request without
# parsing it, with no journal and no sync, so no server can take appends faster from this driver.
"$work/ack_sink" "$work/floor.sock" &
sink_pid=$!
for _ in $(seq 300); do [ -S "$work/floor.sock" ] && break; sleep 0.01; done
floor=$("$work/append_driver" load "$work/floor.sock" "$clients" "$seconds" floor)
kill -TERM "$sink_pid"
wait "$sink_pid" || true
sink_pid=
echo "exchange floor (bench/ack_sink.c: no parsing, no journal, no sync), $clients clients: $floor"
if [ "${SLOW:-1}" != 0 ] && [ "${DM_DELAY:-1}" != 0 ] && setup_delayed_disk; then
  data=$work/dm
  compare delayed-device
  data=$work
fi
if [ "${SLOW:-1}" != 0 ]; then
  # The same delay preloaded into both programs (vesk-tui-journal loads the C library), so no
  # tracer stands between the server's threads and the kernel; then under strace, as before.
  compare slow-disk-preload env LD_PRELOAD="$work/slow_sync.so" VESK_SLOW_SYNC_US="$slow_us"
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
