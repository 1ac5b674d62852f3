#!/usr/bin/env bash
# The views with --from on a team database of COUNT rows (1,000,000) spread over DAYS days (1),
# from four machines: show --since 10m (the figure to keep under 0.5 s), with filters, --limit,
# and tree --since 10m. Median wall time of RUNS runs (11) each; CALLGRIND=1 adds each view's
# instruction count. Not a test. The journal and the database live in temporary folders, removed.
#   bash bench/team_views.sh [BUILD_DIR] [COUNT] [DAYS] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
count=${2:-1000000}
days=${3:-1}
runs=${4:-11}
bench=$build/bench/vesk_team_views_bench
[ -x "$bench" ] || { echo "team_views: build first: cmake --build $build --target vesk_team_views_bench vesk-tui-journal" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$root/bench/journal_gen.py" "$dir/journal.jsonl" "$count" "$days"
"$bench" "$build/tui/journal/vesk-tui-journal" "$dir/journal.jsonl" "$runs"
