#!/usr/bin/env bash
# The index of trees and show's streaming, against BASELINE (another build's vesk-tui-journal, for
# instance main's), on a journal of COUNT records in sessions of ten events each (COUNT/10 trees).
#   bash bench/journal_index.sh BASELINE [BUILD_DIR] [COUNT] [RUNS]     defaults: build, 1000000, 3
# Not a test: figures for the notes. The journal (1.6 GB for a million records) is made in a
# temporary folder (BENCH_DIR, default /tmp) and removed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=$1
build=${2:-$root/build}
count=${3:-1000000}
runs=${4:-3}
dir=$(mktemp -d "${BENCH_DIR:-/tmp}/journal-index.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cc -O2 -pthread -o "$dir/append_driver" "$root/bench/append_driver.c"
python3 "$root/bench/journal_gen.py" "$dir/journal.jsonl" "$count" 7 short
python3 "$root/bench/journal_index.py" "$build/tui/journal/vesk-tui-journal" "$baseline" "$dir/journal.jsonl" \
  "$dir/append_driver" "$runs"
