#!/usr/bin/env bash
# Runs the real agent CLIs, at the versions pinned in scripts/real-agents/package-lock.json, offline
# against fake model servers on loopback (scripts/real-agents/fake-models.py), each wired by
# `vesk-tui-journal wire AGENT --write` into a temporary home beside `vesk-tui-journal serve`, both
# without options and nothing exported, and checks what the journal and `tree --json` hold
# afterwards (scripts/real-agents/check.py); claude-code runs once more with VESK_TUI_SOCKET
# exported to another server, which must get its records.
#   scripts/real-agents.sh [BUILD_DIR] [AGENT...]     (default build/, every agent)
# The CLIs are installed with `npm ci` into a cache outside the tree ($VESK_REAL_AGENTS_CACHE,
# default ~/.cache/vesk-real-agents) and reused while package.json and the lock are unchanged.
# Nothing is skipped: an install that fails, or a CLI that does not start, fails the run with one
# line naming it, and so does an agent whose run records less than it should.
# Then scripts/real-agents/interactive.py drives the CLIs that have scenarios as a person would,
# under tmux, with `watch` beside them.
# Where the system allows it (unshare), the agents run in a network namespace of their own that
# has only loopback, so nothing they do can leave the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${1:-build}
[ $# -gt 0 ] && shift
agents=("$@")
[ ${#agents[@]} -gt 0 ] || agents=(claude-code codex gemini opencode copilot factory)

journal_command=$root/$build/tui/journal/vesk-tui-journal
hook=$root/$build/tui/bin/vesk-tui-hook
for program in "$journal_command" "$hook"; do
  [ -x "$program" ] || { echo "real-agents: $program is not built" >&2; exit 2; }
done

# The npm package of each agent and the program it installs.
declare -A npm_package=([claude-code]=@anthropic-ai/claude-code [codex]=@openai/codex [gemini]=@google/gemini-cli
  [opencode]=opencode-ai [copilot]=@github/copilot [factory]=@factory/cli)
declare -A agent_program=([claude-code]=claude [codex]=codex [gemini]=gemini [opencode]=opencode [copilot]=copilot
  [factory]=droid)
for agent in "${agents[@]}"; do
  [ -n "${npm_package[$agent]:-}" ] || { echo "real-agents: FAIL: no such agent: $agent" >&2; exit 2; }
done

cache=${VESK_REAL_AGENTS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-real-agents}
prefix=$cache/prefix
manifest=$root/scripts/real-agents/package.json
lock=$root/scripts/real-agents/package-lock.json
stamp=$prefix/.installed-from
wanted=$(cat "$manifest" "$lock" | sha256sum | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  echo "real-agents: installing the pinned agent CLIs with npm ci into $prefix"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  cp "$manifest" "$lock" "$prefix/"
  log=$cache/npm-ci.log
  if ! (cd "$prefix" && timeout 900 npm ci --no-audit --no-fund --cache "$cache/npm" >"$log" 2>&1); then
    # The line that names what failed, when npm wrote one; else its first error.
    named='^npm (error (Missing:|Invalid:|404 |notarget |path |FetchError))'
    why=$(grep -m1 -E "$named" "$log" ||
      grep -m1 -vE '^npm error ((code|syscall|errno) .*)?$' <(grep '^npm error' "$log") ||
      echo "no output; killed after 15 minutes?")
    why=${why#npm error }
    # A checksum that does not match names no package; the lock knows whose it is.
    if [[ $why =~ Integrity\ checksum\ failed.*wanted\ ([^ ]+) ]]; then
      why="$(python3 -c 'import json, sys
print(" ".join(k.split("node_modules/")[-1] + "@" + v["version"]
               for k, v in json.load(open(sys.argv[1]))["packages"].items() if v.get("integrity") == sys.argv[2]))' \
        "$lock" "${BASH_REMATCH[1]}"): $why"
    fi
    echo "real-agents: FAIL: npm ci of the pinned agent CLIs failed: $why (log: $log)" >&2
    exit 1
  fi
  # Written last, so that an install cut short is redone.
  echo "$wanted" >"$stamp"
fi
bin=$prefix/node_modules/.bin

isolate=()
if unshare -n true 2>/dev/null; then
  isolate=(unshare -n)
elif unshare -rn true 2>/dev/null; then
  isolate=(unshare -rn)
else
  echo "real-agents: no network namespace here; the agents run with the machine's network, configured for loopback"
fi

# Each CLI must start before any runs; the line says which version runs.
probe=$(mktemp -d /tmp/vesk-real-agents-probe.XXXXXX)
trap 'rm -rf "$probe"' EXIT
for agent in "${agents[@]}"; do
  installed=$(node -p "require(process.argv[1]).version" "$prefix/node_modules/${npm_package[$agent]}/package.json" \
    2>/dev/null || echo "not installed")
  said=$(cd "$probe" && HOME=$probe XDG_CONFIG_HOME=$probe/.config XDG_CACHE_HOME=$probe/.cache \
    "${isolate[@]}" timeout 60 "$bin/${agent_program[$agent]}" --version 2>&1) || {
    echo "real-agents: FAIL: $agent (${npm_package[$agent]} $installed) does not start:" \
      "\`${agent_program[$agent]} --version\` said: $(tail -n 2 <<<"$said" | tr '\n' ' ')" >&2
    exit 1
  }
  # codex warns about its home before the version.
  version=$(grep -m1 -E '[0-9]+\.[0-9]+' <<<"$said" || tail -n 1 <<<"$said")
  echo "real-agents: $agent is ${npm_package[$agent]} $installed (${agent_program[$agent]} --version: $version)"
done

work=$(mktemp -d /tmp/vesk-real-agents.XXXXXX)
# VESK_REAL_AGENTS_KEEP=1 keeps each agent's home, logs and journal for a look afterwards.
[ -n "${VESK_REAL_AGENTS_KEEP:-}" ] && echo "real-agents: keeping $work" || trap 'rm -rf "$work" "$probe"' EXIT

# One agent's run, inside its own home. Writes $work/AGENT/result: the checker's summary line(s).
run_agent() {
  local agent=$1 dir=$work/$1
  mkdir -p "$dir/home" "$dir/project"
  mkdir -m 0700 "$dir/run"
  export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/home/.config
  export XDG_STATE_HOME=$dir/home/.local/state XDG_CACHE_HOME=$dir/home/.cache XDG_DATA_HOME=$dir/home/.local/share
  unset VESK_TUI_SOCKET VESK_TUI_JOURNAL VESK_TUI_TERMINAL_ID VESK_TUI_HOOK GROK_HOOK_EVENT
  ip link set lo up 2>/dev/null || true
  python3 "$root/scripts/real-agents/fake-models.py" "$dir/port" "$dir/models.log" 300 &
  local models=$!
  # The server with no options: the defaults are what is tested.
  "$journal_command" serve >/dev/null 2>"$dir/serve.err" &
  local server=$!
  local socket=$XDG_RUNTIME_DIR/vesk/journal.sock
  for _ in $(seq 200); do [ -s "$dir/port" ] && [ -S "$socket" ] && break; sleep 0.05; done
  local port
  port=$(cat "$dir/port")
  local base=http://127.0.0.1:$port
  # No --socket and nothing exported: wire writes the default server's socket where the agent's
  # format carries it, and a new user's two commands are the whole setup.
  local wire=(--hook "$hook")
  # Settings of the agent's own, written before wire merges its hooks beside them.
  if [ "$agent" = gemini ]; then
    mkdir -p "$HOME/.gemini"
    cat >"$HOME/.gemini/settings.json" <<JSON
{"security": {"auth": {"selectedType": "gemini-api-key"}, "folderTrust": {"enabled": false}},
 "general": {"disableAutoUpdate": true}, "telemetry": {"enabled": false}, "privacy": {"usageStatisticsEnabled": false}}
JSON
  fi
  (cd "$dir/project" && "$journal_command" wire "$agent" --write "${wire[@]}") >"$dir/wire.out" 2>&1
  local status=0 kinds=(agent.session.started agent.turn.completed)
  cd "$dir/project"
  case $agent in
    claude-code)
      kinds+=(agent.child.spawned agent.child.completed)
      ANTHROPIC_BASE_URL=$base ANTHROPIC_API_KEY=sk-ant-fake CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 \
        DISABLE_AUTOUPDATER=1 DISABLE_TELEMETRY=1 IS_SANDBOX=1 \
        timeout 180 "$bin/claude" -p "VESK-SPAWN: start a sub-agent that runs one shell command" \
        --model fake-model --dangerously-skip-permissions >"$dir/agent.out" 2>&1 || status=$?
      ;;
    codex)
      mkdir -p "$HOME/.codex"
      cat >"$HOME/.codex/config.toml" <<TOML
model = "fake-model"
model_provider = "fake"
[model_providers.fake]
name = "fake"
base_url = "$base/v1"
wire_api = "responses"
env_key = "FAKE_API_KEY"
TOML
      FAKE_API_KEY=fake timeout 180 "$bin/codex" exec --skip-git-repo-check --dangerously-bypass-hook-trust \
        --dangerously-bypass-approvals-and-sandbox "VESK-RUN: run one shell command" >"$dir/agent.out" 2>&1 || status=$?
      ;;
    gemini)
      GEMINI_API_KEY=fake GOOGLE_GEMINI_BASE_URL=$base GEMINI_CLI_NO_RELAUNCH=true \
        timeout 180 "$bin/gemini" -p "VESK-RUN: run one shell command" -m fake-model --yolo \
        >"$dir/agent.out" 2>&1 || status=$?
      ;;
    opencode)
      # The plugin's own end, as opencode exits.
      kinds+=(agent.session.ended)
      # Past its first start: offline, opencode would try for about 70 s to install this package.
      mkdir -p "$XDG_CONFIG_HOME/opencode/node_modules"
      echo '{"lockfileVersion": 3, "packages": {"": {"dependencies": {"@opencode-ai/plugin": "*"}}}}' \
        >"$XDG_CONFIG_HOME/opencode/package-lock.json"
      cat >"$XDG_CONFIG_HOME/opencode/opencode.json" <<JSON
{"autoupdate": false, "share": "disabled", "model": "fake/fake-model",
 "provider": {"fake": {"npm": "@ai-sdk/openai-compatible", "name": "Fake",
   "options": {"baseURL": "$base/v1", "apiKey": "fake"},
   "models": {"fake-model": {"name": "Fake", "tool_call": true}}}}}
JSON
      OPENCODE_DISABLE_MODELS_FETCH=1 OPENCODE_DISABLE_AUTOUPDATE=1 OPENCODE_DISABLE_LSP_DOWNLOAD=1 \
        OPENCODE_DISABLE_DEFAULT_PLUGINS=1 \
        timeout 180 "$bin/opencode" run "VESK-RUN: run one shell command" >"$dir/agent.out" 2>&1 || status=$?
      ;;
    copilot)
      COPILOT_OFFLINE=true COPILOT_PROVIDER_BASE_URL=$base/v1 COPILOT_PROVIDER_API_KEY=fake \
        COPILOT_MODEL=fake-model COPILOT_AUTO_UPDATE=false \
        timeout 180 "$bin/copilot" -p "VESK-RUN: run one shell command" --allow-all-tools --trust-folder \
        >"$dir/agent.out" 2>&1 || status=$?
      ;;
    factory)
      mkdir -p "$HOME/.factory"
      cat >"$HOME/.factory/config.json" <<JSON
{"custom_models": [{"model_display_name": "Fake", "model": "fake-model", "base_url": "$base",
  "api_key": "fake", "provider": "anthropic", "max_tokens": 1024}]}
JSON
      timeout 180 "$bin/droid" exec --auto high -m custom:fake-model "VESK-RUN: run one shell command" \
        >"$dir/agent.out" 2>&1 || status=$?
      ;;
  esac
  # A terminal's own server, exported, wins over the socket the commands carry: a second session
  # records there, and nothing more in the default journal.
  local elsewhere=""
  if [ "$agent" = claude-code ]; then
    sleep 1
    mkdir -m 0700 "$dir/other"
    "$journal_command" serve --socket "$dir/other/s.sock" --journal "$dir/other/journal.jsonl" >/dev/null \
      2>"$dir/other/serve.err" &
    local other=$!
    for _ in $(seq 200); do [ -S "$dir/other/s.sock" ] && break; sleep 0.05; done
    local before
    before=$(cat "$XDG_STATE_HOME/vesk/journal.jsonl" 2>/dev/null | grep -c . || true)
    VESK_TUI_SOCKET=$dir/other/s.sock ANTHROPIC_BASE_URL=$base ANTHROPIC_API_KEY=sk-ant-fake \
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1 DISABLE_TELEMETRY=1 IS_SANDBOX=1 \
      timeout 180 "$bin/claude" -p "VESK-RUN: run one shell command" --model fake-model \
      --dangerously-skip-permissions >"$dir/agent-exported.out" 2>&1 || true
    sleep 1
    kill "$other" 2>/dev/null || true
    wait "$other" 2>/dev/null || true
    local there after
    there=$(cat "$dir/other/journal.jsonl" 2>/dev/null | grep -c . || true)
    after=$(cat "$XDG_STATE_HOME/vesk/journal.jsonl" 2>/dev/null | grep -c . || true)
    if [ "$there" -eq 0 ] || [ "$after" -ne "$before" ]; then
      elsewhere="$agent: FAIL: with VESK_TUI_SOCKET exported, $there records where it points and $((after - before))"
      elsewhere+=" more in the default journal"
    else
      elsewhere="$agent: with VESK_TUI_SOCKET exported, $there records where it points, none in the default journal"
    fi
  fi
  cd "$root"
  # The hook is synchronous for most agents; the plugin and Claude's SessionEnd may trail.
  sleep 1
  "$journal_command" tree --json >"$dir/tree.json" 2>"$dir/tree.err" || true
  kill "$server" "$models" 2>/dev/null || true
  wait "$server" "$models" 2>/dev/null || true
  local journal=$XDG_STATE_HOME/vesk/journal.jsonl
  {
    echo "$agent: exit status $status, $(grep -c . "$dir/models.log" 2>/dev/null || echo 0) model requests"
    if [ -s "$journal" ]; then
      python3 "$root/scripts/real-agents/check.py" "$agent" "$journal" "$dir/tree.json" "${kinds[@]}" || true
    else
      echo "$agent: FAIL: nothing recorded with nothing exported; the agent said: $(tail -n 3 "$dir/agent.out" | tr '\n' ' ')"
    fi
    [ -z "$elsewhere" ] || echo "$elsewhere"
  } >"$dir/result"
}

failed=0
for agent in "${agents[@]}"; do
  started=$(date +%s)
  export -f run_agent
  export root work journal_command hook bin
  "${isolate[@]}" bash -c 'run_agent "$1"' _ "$agent" || true
  result=$(cat "$work/$agent/result" 2>/dev/null || echo "$agent: FAIL: no result")
  echo "$result" | sed "1s/\$/, $(($(date +%s) - started)) s/"
  if grep -q "FAIL" <<<"$result"; then failed=$((failed + 1)); fi
done

# The same CLIs driven as a person would, under tmux, with watch beside them: one line per scenario.
status=0
"${isolate[@]}" bash -c 'ip link set lo up 2>/dev/null; exec python3 "$@"' _ \
  "$root/scripts/real-agents/interactive.py" "$root/$build" "$bin" "$work/interactive" "${agents[@]}" 2>&1 |
  tee "$work/interactive.out" || status=$?
scenarios_failed=$(grep -c "FAIL" "$work/interactive.out" || true)
if [ "$status" -ne 0 ] && [ "$scenarios_failed" -eq 0 ]; then
  echo "real-agents: FAIL: the interactive scenarios ended with status $status"
  scenarios_failed=1
fi

if [ "$failed" -ne 0 ] || [ "$scenarios_failed" -ne 0 ]; then
  echo "real-agents: $failed of ${#agents[@]} agents and $scenarios_failed interactive scenarios failed" >&2
  exit 1
fi
if grep -q "known failures" "$work/interactive.out"; then
  echo "real-agents: all ${#agents[@]} agents recorded what they should; the interactive scenarios failed only where known"
else
  echo "real-agents: all ${#agents[@]} agents recorded what they should; every interactive scenario passed"
fi
