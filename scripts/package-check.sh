#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would get it: unpacked with dpkg -x, the
# installed programs run from there, the man pages render without warnings, lintian finds no error.
#   scripts/package-check.sh [BUILD_DIR]     (default build/; configured as a release build if new)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bash scripts/install-deps.sh </dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target package >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/vesk-tui-hook_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "package-check: $deb was not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg -x "$deb" "$root"

failures=0
pass() { echo "  ok    $*"; }
fail() { echo "  FAIL  $*"; failures=$((failures + 1)); }

echo "== $deb ($(stat -c %s "$deb") bytes)"

# Only what users need ships: never a test, a benchmark, the test server or a framework's files.
unexpected=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | grep -Ev \
  '^usr/bin/vesk-tui-(hook|journal)$|^usr/share/man/man1/vesk-tui-(hook|journal)\.1\.gz$|^usr/share/doc/vesk-tui-hook/|^usr/share/vesk-tui-hook/|^usr/share/lintian/overrides/vesk-tui-hook$|^usr/lib/systemd/user/vesk-tui-journal\.service$' \
  || true)
if [ -z "$unexpected" ]; then pass "holds only the project's files"; else fail "unexpected files: $unexpected"; fi
for f in usr/share/doc/vesk-tui-hook/copyright usr/share/doc/vesk-tui-hook/README.md; do
  if [ -f "$root/$f" ]; then pass "has $f"; else fail "missing $f"; fi
done
if zcat "$root/usr/share/doc/vesk-tui-hook/changelog.gz" 2>/dev/null | head -n 1 | grep -qF "($version)"; then
  pass "changelog's latest entry is $version"
else
  fail "changelog's latest entry is not $version: add one to packaging/changelog"
fi

# Outside the workspace (no socket) the hook reads its input, records nothing and says nothing.
hook=$root/usr/bin/vesk-tui-hook
status=0
env -u VESK_TUI_SOCKET -u GROK_HOOK_EVENT "$hook" claude-code Stop \
  <tests/fixtures/agents/claude-code/Stop.json >"$work/out" 2>"$work/err" || status=$?
if [ "$status" -eq 0 ] && [ ! -s "$work/out" ] && [ ! -s "$work/err" ]; then
  pass "vesk-tui-hook without VESK_TUI_SOCKET exits 0 and prints nothing"
else
  fail "vesk-tui-hook without VESK_TUI_SOCKET: exit $status, stdout '$(cat "$work/out")', stderr '$(cat "$work/err")'"
fi
# And the stripped program still is the hook: a missing argument is its one-line error.
status=0
"$hook" </dev/null >"$work/out" 2>"$work/err" || status=$?
if [ "$status" -eq 1 ] && [ "$(cat "$work/err")" = "vesk-tui-hook: agent source is required" ]; then
  pass "vesk-tui-hook without arguments exits 1 with its error line"
else
  fail "vesk-tui-hook without arguments: exit $status, stderr '$(cat "$work/err")'"
fi

journal=$root/usr/bin/vesk-tui-journal
if [ -x "$journal" ]; then
  status=0
  "$journal" --version </dev/null >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -eq 0 ] && grep -qF -- "$version" "$work/out"; then
    pass "vesk-tui-journal --version prints $(head -n 1 "$work/out")"
  else
    fail "vesk-tui-journal --version: exit $status, stdout '$(cat "$work/out")', stderr '$(cat "$work/err")'"
  fi
else
  fail "the package holds no vesk-tui-journal"
fi

# The user service starts the packaged server with no options: the defaults are its whole setup.
unit=$root/usr/lib/systemd/user/vesk-tui-journal.service
if [ -f "$unit" ] && grep -qx 'ExecStart=/usr/bin/vesk-tui-journal serve' "$unit" &&
  grep -qx 'WantedBy=default.target' "$unit"; then
  pass "has the user service usr/lib/systemd/user/vesk-tui-journal.service, running /usr/bin/vesk-tui-journal serve"
else
  fail "the user service usr/lib/systemd/user/vesk-tui-journal.service is missing or does not run /usr/bin/vesk-tui-journal serve"
fi

# Every shipped program has its man page; each page renders without a warning and names the version.
for program in vesk-tui-hook vesk-tui-journal; do
  page=$root/usr/share/man/man1/$program.1.gz
  if [ -f "$page" ]; then
    zcat "$page" >"$work/$program.1"
    where="package"
  elif [ -x "$root/usr/bin/$program" ]; then
    fail "$program is in the package without its man page"
    continue
  else
    cp "$build/packaging/$program.1" "$work/$program.1"
    where="build tree; not in the package yet"
  fi
  groff -man -ww -Tutf8 "$work/$program.1" >/dev/null 2>"$work/groff.err" || true
  if [ -s "$work/groff.err" ]; then
    fail "$program(1) ($where) renders with warnings: $(cat "$work/groff.err")"
  elif ! grep -q "^\.TH .*$version" "$work/$program.1"; then
    fail "$program(1) ($where) does not name version $version"
  else
    pass "$program(1) ($where) renders without warnings"
  fi
done

echo "== lintian"
status=0
lintian --fail-on none --display-level '>=info' "$deb" </dev/null >"$work/lintian" 2>"$work/lintian.err" || status=$?
grep -v '^running with root privileges' "$work/lintian.err" >&2 || true
if [ -s "$work/lintian" ]; then sed 's/^/  /' "$work/lintian"; else echo "  (no tags)"; fi
if [ "$status" -ne 0 ]; then
  fail "lintian did not run (exit $status)"
elif grep -q '^E:' "$work/lintian"; then
  fail "lintian reports errors"
else
  pass "lintian reports no error"
fi

if [ "$failures" -ne 0 ]; then
  echo "package-check: $failures check(s) failed" >&2
  exit 1
fi
echo "package-check: all checks passed"
