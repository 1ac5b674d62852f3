#include "tui/journal/wiring/agent_kinds.h"

#include <set>

#include <gtest/gtest.h>

#include "tui/journal/subcommands.h"

namespace vesk_tui_journal {
namespace {

std::string kind_of(std::string_view agent, std::string_view event) {
  for (const KindRow& row : agent_kind_rows(*find_wired_agent(agent)))
    if (row.event == event && row.origin != KindRow::Origin::ToolRule) return row.kind;
  return "(no row)";
}

// Expected kinds from the classification rules as documented, not from the classifier.
TEST(AgentKindRows, ClassifyUnderTheSourceWireWrites) {
  static const struct {
    const char* agent;
    const char* event;
    const char* kind;
  } cases[] = {
      {"claude-code", "SessionEnd", "agent.session.ended"},
      {"claude-code", "Notification", "agent.state.changed"},
      {"claude-code", "StopFailure", "agent.error.reported"},
      {"copilot", "notification", "agent.turn.completed"},
      {"copilot", "UserPromptSubmit", "agent.turn.started"},
      {"factory", "Notification", "agent.turn.completed"},
      {"hermes-agent", "on_session_end", "agent.turn.completed"},
      {"hermes-agent", "sessionend", "agent.turn.completed"},
      {"hermes-agent", "on_session_finalize", "agent.session.ended"},
      {"antigravity", "PreInvocation", "agent.turn.started"},
      {"antigravity", "onsessionend", "agent.turn.completed"},
      {"opencode", "session.idle", "agent.turn.completed"},
      {"opencode", "session.deleted", "agent.session.ended"},
      {"opencode", "session.end", "agent.session.ended"},
      {"gemini", "AfterAgent", "agent.turn.completed"},
      {"cursor", "subagentStart", "agent.child.spawned"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.agent, c.event), c.kind) << c.agent << " " << c.event;
}

TEST(AgentKindRows, ListWiredEventsThenRuleEventsThenToolRules) {
  const auto rows = agent_kind_rows(*find_wired_agent("hermes-agent"));
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows.front().event, "on_session_start");
  EXPECT_EQ(rows[rows.size() - 3].event, "sessionend");
  EXPECT_EQ(rows[rows.size() - 3].origin, KindRow::Origin::RuleOnly);
  EXPECT_EQ(rows[rows.size() - 2].event, "exitplanmode");
  EXPECT_EQ(rows[rows.size() - 2].kind, "agent.plan_review.requested");
  EXPECT_EQ(rows.back().event, "askuserquestion");
  EXPECT_EQ(rows.back().kind, "agent.question.requested");
  for (const KindRow& row : agent_kind_rows(*find_wired_agent("claude-code")))
    EXPECT_NE(row.origin, KindRow::Origin::RuleOnly) << row.event << ": no rule names claude";
}

// Hooks whose output the agent needs, or that fire once per streamed chunk, are never wired.
// (Claude's Elicitation is wired: like PermissionRequest, an empty output leaves the dialog to the
// user, and it is the only signal of an MCP server's question.)
TEST(WiredAgents, WireNoHookTheAgentWaitsOnOrThatFiresPerChunk) {
  const std::set<std::string_view> never = {"WorktreeCreate", "AfterModel", "BeforeModel", "message.part.updated",
                                            "message.part.delta", "afterAgentThought", "beforeReadFile",
                                            "UserPromptExpansion", "on_stream_chunk"};
  for (const AgentWiring& agent : wired_agents()) {
    std::set<std::string_view> seen;
    EXPECT_FALSE(agent.events.empty()) << agent.agent;
    for (const WiredEvent& event : agent.events) {
      EXPECT_FALSE(never.count(event.name)) << agent.agent << " " << event.name;
      EXPECT_TRUE(seen.insert(event.name).second) << agent.agent << " wires " << event.name << " twice";
    }
    EXPECT_NE(std::string(WIRE_USAGE).find(agent.agent), std::string::npos) << agent.agent;
  }
}

}  // namespace
}  // namespace vesk_tui_journal
