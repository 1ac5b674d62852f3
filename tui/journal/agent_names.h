#pragma once

#include <string_view>
#include <vector>

namespace vesk_tui_journal {

// What the views ask of the agents table (agents.h): the one name of the agent that records with
// source `source`, its row's `agent` ("claude-code" for "claude", which `wire claude-code` writes so
// that Grok's runs of Claude's settings are skipped), else `source` itself.
std::string_view agent_name(std::string_view source);

// True when the sources `a` and `b` name one agent.
bool same_agent(std::string_view a, std::string_view b);

// Every source that same_agent holds for with `agent`: {"claude-code", "claude"} for either of them.
std::vector<std::string_view> agent_sources(std::string_view agent);

}  // namespace vesk_tui_journal
