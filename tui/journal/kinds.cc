// vesk-tui-journal kinds: which canonical kind each of an agent's events becomes.
#include <algorithm>
#include <cstdio>
#include <string>

#include "tui-core/text.h"
#include "tui/journal/agent_names.h"
#include "tui/journal/agents.h"
#include "tui/journal/arguments.h"
#include "tui/journal/subcommands.h"
#include "tui/journal/terminal.h"
#include "tui/journal/wiring/agent_kinds.h"

namespace vesk_tui_journal {

const char* const KINDS_USAGE =
    "usage: vesk-tui-journal kinds AGENT [--markdown]\n"
    "Prints the canonical kind each of AGENT's events becomes, as the hook classifies it under the\n"
    "agent source that wire writes for AGENT: first the events wire configures, then the events a\n"
    "rule for that source names that are not wired (shown folded: every spelling with the same\n"
    "letters and digits is the same event), then the tools that give any event their kind.\n"
    "  --markdown  print a Markdown table, as docs/agents.md shows it\n";

namespace {

constexpr OptionSpec KINDS_OPTIONS[] = {{"--markdown", false}};

std::string text_event(const KindRow& row) {
  return row.origin == KindRow::Origin::ToolRule ? "any, tool " + row.event : row.event;
}

std::string text_wired(const KindRow& row) {
  switch (row.origin) {
    case KindRow::Origin::Wired: return "yes";
    case KindRow::Origin::RuleOnly: return "no (named by a rule; folded)";
    case KindRow::Origin::ToolRule: return "whatever the event, for this tool (folded)";
  }
  return "";
}

std::string markdown_event(const KindRow& row) {
  switch (row.origin) {
    case KindRow::Origin::Wired: return "`" + row.event + "`";
    case KindRow::Origin::RuleOnly: return "`" + row.event + "` (any spelling that folds to it)";
    case KindRow::Origin::ToolRule: return "any event whose tool folds to `" + row.event + "`";
  }
  return "";
}

std::string markdown_wired(const KindRow& row) {
  switch (row.origin) {
    case KindRow::Origin::Wired: return "yes";
    case KindRow::Origin::RuleOnly: return "no";
    case KindRow::Origin::ToolRule: return "";
  }
  return "";
}

std::string markdown_table(const AgentWiring& agent, const std::vector<KindRow>& rows) {
  std::string out = "Agent source: `" + std::string(agent.source) + "`.\n\n";
  out += "| Native event | Canonical kind | Wired |\n|---|---|---|\n";
  for (const KindRow& row : rows)
    out += "| " + markdown_event(row) + " | `" + row.kind + "` | " + markdown_wired(row) + " |\n";
  return out;
}

std::string text_table(const AgentWiring& agent, const std::vector<KindRow>& rows) {
  std::size_t event_width = 5, kind_width = 4;
  for (const KindRow& row : rows) {
    event_width = std::max(event_width, display_width(text_event(row)));
    kind_width = std::max(kind_width, display_width(row.kind));
  }
  std::string out = "agent source " + std::string(agent.source) + "\n";
  out += pad("EVENT", event_width, false) + "  " + pad("KIND", kind_width, false) + "  WIRED\n";
  for (const KindRow& row : rows)
    out += pad(text_event(row), event_width, false) + "  " + pad(row.kind, kind_width, false) + "  " +
           text_wired(row) + "\n";
  return out;
}

CommandResult<int> kinds(const Args& args) {
  const bool named = !args.empty() && args[0].rfind("-", 0) != 0;
  const auto options =
      command_options(named ? Args(args.begin() + 1, args.end()) : args, KINDS_OPTIONS, "kinds", KINDS_USAGE);
  if (!options) return tl::unexpected(options.error());
  if (!named) return usage_error("kinds", "name the agent", KINDS_USAGE);
  const AgentWiring* agent = find_wired_agent(agent_name(args[0]));
  if (agent == nullptr)
    return failed("kinds: unknown agent " + vesk_tui_core::debug_text(args[0]) + "; the agents are " +
                  known_agents_text());
  const std::vector<KindRow> rows = agent_kind_rows(*agent);
  const std::string out = options->has("--markdown") ? markdown_table(*agent, rows) : text_table(*agent, rows);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return EXIT_OK;
}

}  // namespace

int run_kinds(const Args& args, Environment&) { return finish(kinds(args)); }

}  // namespace vesk_tui_journal
