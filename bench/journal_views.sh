#!/usr/bin/env bash
# The views on a journal of COUNT records (1,000,000): show --limit/--since to the first row, tree
# (time and peak RSS), watch's first screen, its redraw after an append and its idle CPU.
#   bash bench/journal_views.sh [BUILD_DIR] [COUNT]
# Not a test: figures for the notes. The journal (about 1 GB) is made in a temporary folder and removed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
count=${2:-1000000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$root/bench/journal_gen.py" "$dir/journal.jsonl" "$count"
python3 "$root/bench/journal_views.py" "$build/tui/journal/vesk-tui-journal" "$dir/journal.jsonl" 3
