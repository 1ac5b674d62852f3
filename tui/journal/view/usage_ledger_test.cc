#include "tui/journal/view/usage_ledger.h"

#include <gtest/gtest.h>

#include "tui/usage/usage_record.h"

namespace vesk_tui_journal {
namespace {

// A journal line as the server writes it, at 2026-12-15T09:30:00Z plus `seconds`.
JournalLine journal_line(std::uint64_t sequence, int seconds, const std::string& event) {
  char at[40];
  std::snprintf(at, sizeof at, "2026-12-15T09:%02d:%02d.000Z", 30 + seconds / 60, seconds % 60);
  const std::string text = R"({"event":)" + event + R"(,"event_id":"event-)" + std::to_string(sequence) +
                           R"(","idempotency_key":"k)" + std::to_string(sequence) + R"(","recorded_at":")" + at +
                           R"(","request_id":"r)" + std::to_string(sequence) + R"(","sequence":")" +
                           std::to_string(sequence) + R"("})";
  auto line = read_journal_line(text, sequence);
  EXPECT_TRUE(line) << text;
  return *line;
}

std::string hook_event(const std::string& kind, const std::string& native, const std::string& node,
                       const std::string& tool = "", const std::string& native_agent = "") {
  // A sub-agent is told by its own id, as the hook tells Claude Code's.
  std::string normalized = R"("agent_tree_id":"agenttree_t","agent_node_id":")" + node +
                           R"(","agent_session_id":"s1","agent_identity_quality":")" +
                           (native_agent.empty() ? "session" : "native") + R"(")";
  if (!tool.empty()) normalized += R"(,"tool_name":")" + tool + R"(")";
  if (!native_agent.empty()) normalized += R"(,"native_agent_id":")" + native_agent + R"(")";
  return R"({"kind":")" + kind + R"(","payload":{"adapter":{"id":"claude"},"native_event":")" + native +
         R"(","normalized":{)" + normalized + "}}}";
}

std::string usage_event(std::vector<vesk_usage::ModelCall> calls) {
  return vesk_usage::usage_event_text({"claude", "agenttree_t", "agentnode_root", "s1", "claude-code-transcript"},
                                      calls);
}

vesk_usage::PriceTable test_prices() {
  vesk_usage::PriceTable table;
  table.date = "2026-12-18";
  table.models["priced"] = {2.0, 10.0, 0.5, 3.0, 4.0};
  return table;
}

TEST(UsageLedger, CountsEachCallOnceOnItsNodeWithItsTime) {
  const vesk_usage::PriceTable prices = test_prices();
  UsageLedger ledger(prices);
  ledger.add(journal_line(1, 0, hook_event("agent.turn.started", "UserPromptSubmit", "agentnode_root")));
  ledger.add(journal_line(2, 10, hook_event("agent.state.changed", "PreToolUse", "agentnode_root", "Bash")));
  ledger.add(journal_line(3, 15, hook_event("agent.approval.requested", "PermissionRequest", "agentnode_root", "Bash")));
  // A reminder of the same dialog: the wait still runs from its start.
  ledger.add(journal_line(4, 45, hook_event("agent.state.changed", "Notification", "agentnode_root")));
  ledger.add(journal_line(5, 75, hook_event("agent.state.changed", "PostToolUse", "agentnode_root", "Bash")));
  ledger.add(journal_line(6, 76, hook_event("agent.child.spawned", "SubagentStart", "agentnode_sub", "", "a1")));
  ledger.add(journal_line(7, 90, hook_event("agent.turn.completed", "Stop", "agentnode_root")));
  ledger.add(journal_line(8, 91, usage_event({{"m1", "priced", "", {1'000'000, 0, 0, 0, 0}},
                                              {"m2", "priced", "a1", {0, 100'000, 0, 0, 0}}})));
  // The same calls again (a server that restarted) and one of a model without a price.
  ledger.add(journal_line(9, 120, usage_event({{"m1", "priced", "", {1'000'000, 0, 0, 0, 0}},
                                               {"m3", "unpriced", "", {5, 6, 7, 8, 9}}})));

  const auto by_session = ledger.rows(UsageBy::Session, {});
  ASSERT_EQ(by_session.size(), 1u);
  const UsageRow& s1 = by_session[0];
  EXPECT_EQ(s1.key, "s1");
  EXPECT_EQ(s1.agent, "claude-code");
  EXPECT_EQ(s1.numbers.calls, 3u);
  EXPECT_EQ(s1.numbers.tokens, (vesk_usage::TokenCounts{1'000'005, 100'006, 7, 8, 9}));
  EXPECT_FALSE(s1.numbers.cost_known) << "a call without a price leaves the row without a cost";
  // Working 0-10 s and 75-90 s, in the tool 10-15 s, waiting 15-75 s.
  EXPECT_EQ(s1.numbers.working_ms, 25'000);
  EXPECT_EQ(s1.numbers.in_tool_ms, 5'000);
  EXPECT_EQ(s1.numbers.waiting_ms, 60'000);

  const auto by_model = ledger.rows(UsageBy::Model, {});
  ASSERT_EQ(by_model.size(), 2u);
  EXPECT_EQ(by_model[0].key, "priced");
  EXPECT_TRUE(by_model[0].numbers.cost_known);
  EXPECT_DOUBLE_EQ(by_model[0].numbers.cost_usd, 2.0 + 1.0);
  EXPECT_FALSE(by_model[0].times_known);
  EXPECT_EQ(by_model[1].key, "unpriced");
  EXPECT_EQ(ledger.unpriced_models(), (std::set<std::string>{"unpriced"}));

  // The sub-agent's call counts on the sub-agent's node, the rest on the root's.
  auto sub = ledger.node("agenttree_t", "agentnode_sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->calls, 1u);
  EXPECT_EQ(sub->tokens.output, 100'000u);
  auto root = ledger.node("agenttree_t", "agentnode_root");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->calls, 2u);
  EXPECT_EQ(root->waiting_ms, 60'000);

  // Since 09:30:45: every call (recorded later), and the time of the intervals that began then.
  RecordFilter since;
  since.since_ms = journal_line(99, 45, hook_event("x", "x", "x")).recorded_at_ms;
  const auto later = ledger.rows(UsageBy::Day, since);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].key, "2026-12-15");
  EXPECT_EQ(later[0].numbers.calls, 3u);
  EXPECT_EQ(later[0].numbers.working_ms, 15'000);
  EXPECT_EQ(later[0].numbers.waiting_ms, 30'000);
}

TEST(UsageLedger, AnotherAgentsTreesAreLeftOut) {
  const vesk_usage::PriceTable prices = test_prices();
  UsageLedger ledger(prices);
  ledger.add(journal_line(1, 0, hook_event("agent.turn.started", "UserPromptSubmit", "agentnode_root")));
  ledger.add(journal_line(2, 1, usage_event({{"m1", "priced", "", {1, 2, 3, 4, 5}}})));
  EXPECT_TRUE(ledger.rows(UsageBy::Agent, {.agents = {"codex"}}).empty());
  const auto mine = ledger.rows(UsageBy::Agent, {.agents = {"claude"}});
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].key, "claude-code");
  EXPECT_TRUE(mine[0].agent.empty() || mine[0].agent == "claude-code");
}

TEST(UtcDay, CountsDaysInUtc) {
  EXPECT_EQ(utc_day(0), "1970-01-01");
  EXPECT_EQ(utc_day(1'765'843'199'999), "2025-12-15");
  EXPECT_EQ(utc_day(1'765'843'200'000), "2025-12-16");
  EXPECT_EQ(utc_day(-1), "1969-12-31");
}

}  // namespace
}  // namespace vesk_tui_journal
