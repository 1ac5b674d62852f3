#!/usr/bin/env bash
# Fills in the generated blocks of docs/agents.md with what vesk-tui-journal prints, so the guide's
# snippets and event tables are the command's own output:
#   <!-- BEGIN wire AGENT LANG -->  ...  <!-- END -->   the output of `wire AGENT`, fenced as LANG,
#                                                        with the socket of uid 1000's local server
#   <!-- BEGIN kinds AGENT -->      ...  <!-- END -->   the output of `kinds AGENT --markdown`
#   <!-- BEGIN help COMMAND -->     ...  <!-- END -->   the output of `help COMMAND`, fenced as text
# Everything outside the blocks is kept as written.
#
#   scripts/gen-agents-doc.sh [--check] [VESK_TUI_JOURNAL]
#
# VESK_TUI_JOURNAL defaults to build/tui/journal/vesk-tui-journal. With --check nothing is written:
# it shows how the document differs from the command and exits 1 when it does.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
journal=${1:-$root/build/tui/journal/vesk-tui-journal}
doc=$root/docs/agents.md
[ -x "$journal" ] || { echo "gen-agents-doc: $journal is not an executable; build vesk-tui-journal first" >&2; exit 2; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT

begin='^<!-- BEGIN (wire|kinds|help) ([a-z][a-z-]*)( ([a-z]+))? -->$'
inside=0
while IFS= read -r line || [ -n "$line" ]; do
  if [ "$inside" = 1 ]; then
    [ "$line" = "<!-- END -->" ] || continue
    inside=0
  fi
  printf '%s\n' "$line"
  if [[ $line =~ $begin ]]; then
    command=${BASH_REMATCH[1]}
    agent=${BASH_REMATCH[2]}
    if [ "$command" = wire ]; then
      printf '```%s\n' "${BASH_REMATCH[4]}"
      # The socket as the local server's default is for uid 1000, whoever generates the guide.
      VESK_TUI_SOCKET=/run/user/1000/vesk/journal.sock "$journal" wire "$agent"
      printf '```\n'
    elif [ "$command" = help ]; then
      printf '```text\n'
      "$journal" help "$agent"
      printf '```\n'
    else
      "$journal" kinds "$agent" --markdown
    fi
    inside=1
  fi
done <"$doc" >"$out"
if [ "$inside" = 1 ]; then
  echo "gen-agents-doc: $doc: a block is not closed by <!-- END -->" >&2
  exit 2
fi

if [ "$check" = 1 ]; then
  if diff -u "$doc" "$out"; then exit 0; fi
  echo "gen-agents-doc: docs/agents.md differs from what vesk-tui-journal prints; run scripts/gen-agents-doc.sh" >&2
  exit 1
fi
cat "$out" >"$doc"
