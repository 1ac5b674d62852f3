#!/usr/bin/env bash
# Start-up cost of the three ways to link a small C++ program that parses a hook payload with
# nlohmann: fully static, static libstdc++/libgcc only, and dynamic. Reports page faults and
# instructions per run, and interleaved wall-time medians. Not a test.
set -euo pipefail
payload=${1:-$(dirname "$0")/../../shared/fixtures/agents/claude-code/PreToolUse.json}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/parse.cc" <<'CC'
#include <unistd.h>
#include <nlohmann/json.hpp>
#include <string>
int main() {
  std::string in;
  char buf[65536];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(n));
  auto v = nlohmann::json::parse(in, nullptr, false);
  return v.is_discarded() ? 1 : 0;
}
CC
cat >"$work/floor.c" <<'C'
#include <unistd.h>
int main(void) { char buf[65536]; while (read(0, buf, sizeof buf) > 0) {} return 0; }
C
g++ -O2 -std=c++20 -static "$work/parse.cc" -o "$work/static"
g++ -O2 -std=c++20 -static-libstdc++ -static-libgcc "$work/parse.cc" -o "$work/static-libstdc++"
g++ -O2 -std=c++20 "$work/parse.cc" -o "$work/dynamic"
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
