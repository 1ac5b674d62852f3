#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 14 (ASan and UBSan) in build-fuzz/ and runs each
# for SECONDS (default 30), one after the other; fails on any crash, leak, timeout or
# out-of-memory. First each target replays its files in fuzz/regressions/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: fuzz_hook_payload fuzz_exchange_response
#                                             fuzz_server_request fuzz_matcher fuzz_json_reader
#                                             fuzz_claude_transcript fuzz_codex_session fuzz_gemini_chat
#                                             fuzz_team_rows
# New inputs go to build-fuzz/corpus/TARGET (the seeds in fuzz/corpus/ are only read); a failing
# input is written to build-fuzz/artifacts/ and its command line printed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] &&
  targets=(fuzz_hook_payload fuzz_exchange_response fuzz_server_request fuzz_matcher fuzz_json_reader
    fuzz_claude_transcript fuzz_codex_session fuzz_gemini_chat fuzz_team_rows)

bash scripts/install-deps.sh

dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DVESK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$dir/artifacts"
failed=()
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  binary=$dir/fuzz/$target
  log=$dir/artifacts/$target.log
  regressions=(fuzz/regressions/"$name"-*)
  if [ -e "${regressions[0]}" ] && ! "$binary" "${regressions[@]}" >"$log" 2>&1; then
    echo "fuzz: $target fails a regression input; see $log" >&2
    failed+=("$target")
    continue
  fi
  mkdir -p "$dir/corpus/$name"
  if "$binary" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$name-" "$dir/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -a 'DONE' "$log" | tail -1 | grep -o 'cov: [0-9]* ft: [0-9]*' || true)
    echo "fuzz: $target: ${runs:-?} runs in ${seconds} s, $coverage, no failure"
  else
    echo "fuzz: $target FAILED; the end of $log:" >&2
    grep -a -v '^#\|^ *"' "$log" | tail -25 >&2
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
