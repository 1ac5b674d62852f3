#include "tui/journal/agent_names.h"

#include <algorithm>

#include "tui/journal/agents.h"

namespace vesk_tui_journal {

std::string_view agent_name(std::string_view source) {
  const AgentWiring* row = find_source_owner(source);
  return row == nullptr ? source : row->agent;
}

bool same_agent(std::string_view a, std::string_view b) { return agent_name(a) == agent_name(b); }

std::vector<std::string_view> agent_sources(std::string_view agent) {
  const std::string_view name = agent_name(agent);
  std::vector<std::string_view> sources = {name};
  if (const AgentWiring* row = find_wired_agent(name))
    for (std::string_view source : {row->source, row->former_source})
      if (!source.empty() && std::find(sources.begin(), sources.end(), source) == sources.end())
        sources.push_back(source);
  return sources;
}

}  // namespace vesk_tui_journal
