#pragma once

#include <string_view>

namespace vesk_tui_journal {

// The one name of the agent that records with source `source`: "claude-code" for "claude" (which
// `wire claude-code` writes, so that Grok's runs of Claude's settings are skipped), else `source`.
std::string_view agent_name(std::string_view source);

// True when the sources `a` and `b` name one agent.
bool same_agent(std::string_view a, std::string_view b);

}  // namespace vesk_tui_journal
