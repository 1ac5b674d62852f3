#!/usr/bin/env bash
# Start-up cost of the three ways to link a small C++ program that reads a hook payload with our
# JSON reader (tui-core/json): fully static, static libstdc++/libgcc only, and dynamic. Reports page faults and
# instructions per run, and interleaved wall-time medians. Not a test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
payload=${1:-$root/tests/fixtures/agents/claude-code/PreToolUse.json}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/parse.cc" <<'CC'
#include <unistd.h>
#include <string>
#include "tui-core/json/json.h"
int main() {
  std::string in;
  char buf[65536];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(n));
  return vesk_tui_core::read_json(in) ? 0 : 1;
}
CC
cat >"$work/floor.c" <<'C'
#include <unistd.h>
int main(void) { char buf[65536]; while (read(0, buf, sizeof buf) > 0) {} return 0; }
C
sources=("$work/parse.cc" "$root"/tui-core/json/json{,_reader,_writer}.cc "$root/tui-core/check.cc")
flags=(-O2 -std=c++20 -I"$root")
g++ "${flags[@]}" -static "${sources[@]}" -o "$work/static"
g++ "${flags[@]}" -static-libstdc++ -static-libgcc "${sources[@]}" -o "$work/static-libstdc++"
g++ "${flags[@]}" "${sources[@]}" -o "$work/dynamic"
cc -O2 -static "$work/floor.c" -o "$work/c-floor"

printf '%-18s %12s %14s\n' build page-faults instructions
for b in c-floor static static-libstdc++ dynamic; do
  # Median minor page faults over 31 runs, each with the payload on a fresh stdin.
  faults=$(for _ in $(seq 31); do /usr/bin/time -f %R "$work/$b" <"$payload" 2>&1 >/dev/null; done | sort -n | sed -n 16p)
  instr=$( (valgrind --tool=callgrind --callgrind-out-file=/dev/null "$work/$b" <"$payload" 2>&1 || true) |
          awk '/Collected/ {print $4}')
  printf '%-18s %12s %14s\n' "$b" "$faults" "$instr"
done
echo
cc -O2 "$(dirname "$0")/spawn_bench.c" -o "$work/spawn_bench"
"$work/spawn_bench" "$payload" "${ROUNDS:-300}" "$work/c-floor" "$work/static" "$work/static-libstdc++" "$work/dynamic"
