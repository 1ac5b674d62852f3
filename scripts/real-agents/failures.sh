#!/usr/bin/env bash
# Checks that scripts/real-agents.sh fails, with one line naming the cause, when the CLIs cannot be
# installed or do not start, instead of skipping. Each case runs a copy of the script in a tree of
# its own with a cache of its own; only the failed installs ask the npm registry anything (about
# one package each).
#   scripts/real-agents/failures.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${1:-build}

work=$(mktemp -d /tmp/vesk-real-agents-failures.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A tree holding a copy of the script and its folder, with the build linked in.
tree() {
  local dir=$work/$1
  mkdir -p "$dir/scripts"
  cp "$root/scripts/real-agents.sh" "$dir/scripts/"
  cp -r "$root/scripts/real-agents" "$dir/scripts/"
  ln -s "$root/$build" "$dir/build"
  echo "$dir"
}

# A cache that the script takes for a finished install of the tree's lock, with nothing installed.
installed_nothing() {
  local prefix=$1/cache/prefix
  mkdir -p "$prefix/node_modules/.bin"
  cat "$1/scripts/real-agents/package.json" "$1/scripts/real-agents/package-lock.json" | sha256sum |
    cut -d' ' -f1 >"$prefix/.installed-from"
}

# Claude Code installed, but its program cannot run here.
claude_does_not_start() {
  installed_nothing "$1"
  local modules=$1/cache/prefix/node_modules
  mkdir -p "$modules/@anthropic-ai/claude-code"
  echo '{"version": "2.1.351"}' >"$modules/@anthropic-ai/claude-code/package.json"
  printf '#!/bin/sh\necho cannot execute the binary >&2\nexit 126\n' >"$modules/.bin/claude"
  chmod +x "$modules/.bin/claude"
}

# gemini-cli pinned at a version npm does not have, alone in the lock, so that npm fails after one
# question to the registry instead of fetching every CLI first.
version_does_not_exist() {
  local folder=$1/scripts/real-agents
  echo '{"name": "vesk-real-agents", "private": true, "dependencies": {"@google/gemini-cli": "0.72.999"}}' \
    >"$folder/package.json"
  cat >"$folder/package-lock.json" <<'JSON'
{"name": "vesk-real-agents", "lockfileVersion": 3, "requires": true,
 "packages": {"": {"name": "vesk-real-agents", "dependencies": {"@google/gemini-cli": "0.72.999"}},
              "node_modules/@google/gemini-cli": {"version": "0.72.999"}}}
JSON
}

# The lock's detect-libc (a few kilobytes) alone, with its checksum changed.
checksum_does_not_match() {
  python3 - "$1/scripts/real-agents" <<'PY'
import json, os, sys
folder = sys.argv[1]
with open(os.path.join(folder, "package-lock.json")) as f:
    entry = json.load(f)["packages"]["node_modules/detect-libc"]
entry["integrity"] = entry["integrity"][:-3] + ("A" if entry["integrity"][-3] != "A" else "B") + "=="
dependencies = {"detect-libc": entry["version"]}
with open(os.path.join(folder, "package.json"), "w") as f:
    json.dump({"name": "vesk-real-agents", "private": True, "dependencies": dependencies}, f)
with open(os.path.join(folder, "package-lock.json"), "w") as f:
    json.dump({"name": "vesk-real-agents", "lockfileVersion": 3, "requires": True,
               "packages": {"": {"name": "vesk-real-agents", "dependencies": dependencies},
                            "node_modules/detect-libc": entry}}, f)
PY
}

# name | agent | what breaks the tree or its cache | the one FAIL line it must print
cases=(
  "claude does not start|claude-code|claude_does_not_start|^real-agents: FAIL: claude-code \(@anthropic-ai/claude-code 2\.1\.351\) does not start: .*cannot execute the binary"
  "codex is missing|codex|installed_nothing|^real-agents: FAIL: codex \(@openai/codex not installed\) does not start"
  "a pinned version does not exist|gemini|version_does_not_exist|^real-agents: FAIL: npm ci of the pinned agent CLIs failed: .*@google/gemini-cli@0\.72\.999"
  "a checksum does not match|gemini|checksum_does_not_match|^real-agents: FAIL: npm ci of the pinned agent CLIs failed: detect-libc@[0-9.]+: Integrity checksum failed"
)

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name agent break expected <<<"$entry"
  dir=$(tree "${name// /-}")
  "$break" "$dir"
  status=0
  VESK_REAL_AGENTS_CACHE=$dir/cache bash "$dir/scripts/real-agents.sh" build "$agent" \
    >"$dir/out" 2>"$dir/err" </dev/null || status=$?
  if [ "$status" -eq 0 ]; then
    echo "real-agents failures: FAIL: $name: exit status 0"
  elif [ "$(grep -c 'FAIL' "$dir/err")" -ne 1 ] || ! grep -qE "$expected" "$dir/err"; then
    echo "real-agents failures: FAIL: $name: exit status $status, said: $(cat "$dir/out" "$dir/err" | tr '\n' ' ')"
  else
    echo "real-agents failures: $name: exit status $status: $(grep FAIL "$dir/err")"
    continue
  fi
  failed=$((failed + 1))
done
[ "$failed" -eq 0 ] || exit 1
