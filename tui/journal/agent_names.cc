#include "tui/journal/agent_names.h"

namespace vesk_tui_journal {

namespace {

struct AgentAlias {
  std::string_view source;
  std::string_view agent;
};
// The hook treats these sources as one agent (its sub-agent rule names both).
constexpr AgentAlias AGENT_ALIASES[] = {{"claude", "claude-code"}};

}  // namespace

std::string_view agent_name(std::string_view source) {
  for (const AgentAlias& alias : AGENT_ALIASES)
    if (alias.source == source) return alias.agent;
  return source;
}

bool same_agent(std::string_view a, std::string_view b) { return agent_name(a) == agent_name(b); }

std::vector<std::string_view> agent_sources(std::string_view agent) {
  const std::string_view name = agent_name(agent);
  std::vector<std::string_view> sources = {name};
  for (const AgentAlias& alias : AGENT_ALIASES)
    if (alias.agent == name) sources.push_back(alias.source);
  return sources;
}

}  // namespace vesk_tui_journal
