#include "tui/journal/agents.h"

#include <gtest/gtest.h>

#include "tui/journal/agent_names.h"

namespace vesk_tui_journal {
namespace {

// The views name an agent by the first row that owns a source: a source two rows claim would give
// one agent's records to the other, and a name that is another row's source would show them
// under the wrong name.
TEST(Agents, EverySourceAndNameLeadsBackToItsOneRow) {
  for (const AgentWiring& row : wired_agents()) {
    EXPECT_EQ(find_wired_agent(row.agent), &row) << row.agent << " is named twice";
    EXPECT_EQ(agent_name(row.agent), row.agent) << row.agent;
    for (std::string_view source : {row.source, row.former_source}) {
      if (source.empty()) continue;
      int owners = 0;
      for (const AgentWiring& other : wired_agents()) owners += own_source(other, source) ? 1 : 0;
      EXPECT_EQ(owners, 1) << source;
      EXPECT_EQ(agent_name(source), row.agent) << source;
      EXPECT_TRUE(same_agent(source, row.agent)) << source;
    }
  }
}

// doctor calls a key no event of the agent's when it is missing from this list: every event wire
// writes must be there, or doctor would flag wire's own entries.
TEST(Agents, EveryWiredEventIsOneTheAgentHas) {
  for (const AgentWiring& row : wired_agents())
    for (const WiredEvent& event : row.events)
      EXPECT_TRUE(known_event(row, event.name)) << row.agent << " " << event.name;
}

TEST(Agents, NamesTheNearestEventTheAgentHas) {
  static const struct {
    const char* agent;
    const char* event;
    bool known;
    const char* nearest;
  } cases[] = {
      {"claude-code", "PreToolUes", false, "PreToolUse"},
      {"claude-code", "Stpo", false, "Stop"},
      {"claude-code", "pretooluse", false, "PreToolUse"},
      {"claude-code", "Elicitation", true, "Elicitation"},
      {"claude-code", "ElicitationResult", true, "ElicitationResult"},
      {"claude-code", "Interrupt", true, "Interrupt"},
      {"claude-code", "WorktreeCreate", true, "WorktreeCreate"},
      {"claude-code", "PermissionDenid", false, "PermissionDenied"},
      {"grok", "pre_tool_use", true, "PreToolUse"},
      {"grok", "preToolUse", true, "PreToolUse"},
      {"grok", "post_tool_usr", false, "PostToolUse"},
      {"cursor", "Stop", false, "stop"},
      {"copilot", "stop", false, "Stop"},
      {"copilot", "agentStop", true, "agentStop"},
      {"gemini", "AfterAgnt", false, "AfterAgent"},
      {"hermes-agent", "on_anything_at_all", true, ""},
  };
  for (const auto& c : cases) {
    const AgentWiring& row = *find_wired_agent(c.agent);
    EXPECT_EQ(known_event(row, c.event), c.known) << c.agent << " " << c.event;
    EXPECT_EQ(nearest_event(row, c.event), c.nearest) << c.agent << " " << c.event;
  }
}

}  // namespace
}  // namespace vesk_tui_journal
