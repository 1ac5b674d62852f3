#include "tui/journal/view/agent_tree.h"

#include <gtest/gtest.h>

namespace vesk_tui_journal {
namespace {

using Fields = std::map<std::string, std::string, std::less<>>;

JournalLine record(std::uint64_t sequence, std::string kind, Fields normalized, std::string native_event = "Stop",
                   std::string agent = "claude-code") {
  JournalLine line;
  line.line_number = sequence;
  line.sequence = sequence;
  line.kind = std::move(kind);
  line.native_event = std::move(native_event);
  line.agent = std::move(agent);
  line.recorded_at = "2026-12-15T09:30:0" + std::to_string(sequence % 10) + ".000Z";
  line.normalized = std::move(normalized);
  return line;
}

// A record of tree T placing node `node`; `parent` and `relation` as the hook derived them.
JournalLine placed(std::uint64_t sequence, const std::string& node, const std::string& relation,
                   const std::string& parent = "", std::string kind = "agent.turn.started") {
  Fields f{{"agent_tree_id", "agenttree_t"}, {"agent_node_id", node}, {"agent_relation", relation},
           {"agent_identity_quality", "session"}, {"agent_session_id", "s-" + node}};
  if (!parent.empty()) f["parent_agent_node_id"] = parent;
  return record(sequence, std::move(kind), std::move(f));
}

TEST(ReadState, TheNewestDecisiveEventSaysWhatTheAgentDoes) {
  static const struct {
    std::vector<RecentEvent> events;  // oldest first
    AgentState state;
    std::string tool;
    const char* note;
  } cases[] = {
      {{}, AgentState::Unknown, "", "no events"},
      {{{"agent.turn.started", "", "UserPromptSubmit"}}, AgentState::Working, "", "a turn runs"},
      {{{"agent.turn.started", "", "UserPromptSubmit"}, {"agent.state.changed", "Bash", "PreToolUse"}},
       AgentState::InTool, "Bash", "before a tool: in it"},
      {{{"agent.state.changed", "Bash", "PreToolUse"}, {"agent.state.changed", "Bash", "PostToolUse"}},
       AgentState::Working, "", "after a tool: working again"},
      {{{"agent.state.changed", "bash", "tool.execute.after"}}, AgentState::Working, "", "opencode's after"},
      {{{"agent.state.changed", "Shell", "afterShellExecution"}}, AgentState::Working, "", "cursor's after"},
      {{{"agent.approval.requested", "Bash", "PermissionRequest"}}, AgentState::WaitingApproval, "Bash",
       "waiting for approval of a tool"},
      {{{"agent.question.requested", "AskUserQuestion", "PreToolUse"}}, AgentState::WaitingAnswer,
       "AskUserQuestion", "a question"},
      {{{"agent.plan_review.requested", "ExitPlanMode", "PostToolUse"}}, AgentState::WaitingAnswer, "ExitPlanMode",
       "a plan to review"},
      {{{"agent.turn.completed", "", "Stop"}, {"agent.state.changed", "", "Notification"}}, AgentState::Idle, "",
       "a notification says nothing: idle after the turn"},
      {{{"agent.turn.completed", "", "Stop"}, {"agent.state.changed", "", "PreCompact"},
        {"agent.state.changed", "", "PostCompact"}},
       AgentState::Idle, "", "several events that say nothing"},
      {{{"agent.session.started", "", "SessionStart"}}, AgentState::Idle, "", "a new session waits for a prompt"},
      {{{"agent.child.spawned", "", "SubagentStart"}}, AgentState::Working, "", "a sub-agent just started"},
      {{{"agent.child.spawned", "", "SubagentStart"}, {"agent.child.completed", "", "SubagentStop"}},
       AgentState::Finished, "", "a sub-agent done"},
      {{{"agent.child.failed", "", "subagent_failed"}}, AgentState::Failed, "", "a sub-agent failed"},
      {{{"agent.turn.started", "", "x"}, {"agent.session.ended", "", "SessionEnd"}}, AgentState::Finished, "",
       "session over"},
      {{{"agent.turn.started", "", "x"}, {"agent.error.reported", "", "StopFailure"}}, AgentState::Failed, "",
       "the turn failed"},
      {{{"agent.state.changed", "Bash", "PreToolUse"}, {"agent.error.reported", "Bash", "PostToolUseFailure"}},
       AgentState::Working, "", "a failed tool is not a failed agent"},
      {{{"agent.turn.completed", "", "Stop"}, {"other.kind", "", "x"}}, AgentState::Idle, "",
       "another producer's kind defers"},
      {{{"agent.state.changed", "", "CwdChanged"}}, AgentState::Unknown, "", "nothing decisive at all"},
  };
  for (const auto& c : cases) {
    auto [state, tool] = read_state(c.events);
    EXPECT_EQ(state_name(state), state_name(c.state)) << c.note;
    EXPECT_EQ(tool, c.tool) << c.note;
  }
}

TEST(AgentForest, PlacesEachNodeUnderItsParentOrMarksWhyItCannot) {
  AgentForest forest;
  forest.add(placed(1, "agentnode_root", "root"));
  forest.add(placed(2, "agentnode_a", "explicit", "agentnode_root"));
  forest.add(placed(3, "agentnode_b", "provider_root", "agentnode_root"));
  forest.add(placed(4, "agentnode_a1", "explicit", "agentnode_a"));
  forest.add(placed(5, "agentnode_lost", "explicit", "agentnode_never_seen"));
  forest.add(placed(6, "agentnode_alone", "unknown"));
  forest.add(placed(7, "agentnode_x", "explicit", "agentnode_y"));
  forest.add(placed(8, "agentnode_y", "explicit", "agentnode_x"));
  forest.add(placed(9, "agentnode_self", "explicit", "agentnode_self"));
  forest.add(record(10, "agent.child.completed", {{"agent_tree_id", "agenttree_t"}, {"agent_relation", "unknown"}}));
  forest.add(record(11, "agent.turn.started", {{"cwd", "/w"}}));

  auto trees = forest.trees();
  ASSERT_EQ(trees.size(), 1u);
  const AgentTree& tree = trees[0];
  EXPECT_EQ(tree.events, 10u);
  EXPECT_EQ(tree.unplaced_events, 1u) << "a record of the tree without a node";
  EXPECT_EQ(forest.records_outside_trees(), 1u);
  EXPECT_EQ(tree.first_sequence, 1u);
  EXPECT_EQ(tree.last_sequence, 10u);

  static const struct {
    const char* node;
    Placement placement;
    std::size_t depth;
    const char* note;
  } expected[] = {
      {"agentnode_root", Placement::Root, 0, "the root"},
      {"agentnode_a", Placement::Child, 1, "explicit parent"},
      {"agentnode_a1", Placement::Child, 2, "grandchild, before the root's next child"},
      {"agentnode_b", Placement::Child, 1, "provider_root parent"},
      {"agentnode_lost", Placement::ParentMissing, 0, "parent never recorded"},
      {"agentnode_alone", Placement::ParentUnknown, 0, "no parent named"},
      {"agentnode_x", Placement::InCycle, 0, "a loop is cut at its oldest node"},
      {"agentnode_y", Placement::Child, 1, "the rest of the loop hangs under it"},
      {"agentnode_self", Placement::InCycle, 0, "its own parent"},
  };
  auto order = display_order(tree);
  ASSERT_EQ(order.size(), std::size(expected));
  for (std::size_t i = 0; i < order.size(); ++i) {
    const AgentNode& node = tree.nodes[order[i].node];
    EXPECT_EQ(node.agent_node_id, expected[i].node) << expected[i].note;
    EXPECT_EQ(placement_name(node.placement), placement_name(expected[i].placement)) << expected[i].note;
    EXPECT_EQ(order[i].depth, expected[i].depth) << expected[i].note;
  }
}

TEST(AgentForest, KeepsTheParentOfTheRecordThatSaysMostAndCountsEvents) {
  AgentForest forest;
  forest.add(placed(1, "agentnode_root", "root"));
  forest.add(placed(2, "agentnode_c", "provider_root", "agentnode_root", "agent.child.spawned"));
  forest.add(placed(3, "agentnode_c", "unknown", "", "agent.state.changed"));
  forest.add(placed(4, "agentnode_c", "explicit", "agentnode_other", "agent.turn.completed"));
  forest.add(placed(5, "agentnode_other", "root"));
  forest.add(placed(6, "agentnode_c", "provider_root", "agentnode_root", "agent.child.completed"));
  const AgentTree tree = forest.trees().at(0);
  const AgentNode& c = tree.nodes.at(1);
  ASSERT_EQ(c.agent_node_id, "agentnode_c");
  EXPECT_EQ(c.agent_relation, "explicit") << "an explicit parent outweighs provider_root";
  EXPECT_EQ(c.parent_agent_node_id, "agentnode_other");
  EXPECT_EQ(c.events, 4u);
  EXPECT_EQ(c.first_sequence, 2u);
  EXPECT_EQ(c.last_sequence, 6u);
  EXPECT_EQ(c.last_kind, "agent.child.completed");
  EXPECT_EQ(c.last_recorded_at, "2026-12-15T09:30:06.000Z");
  EXPECT_EQ(state_name(c.state), "finished");
  EXPECT_EQ(tree.roots.size(), 2u) << "two records said root";
}

TEST(AgentForest, NamesANodeByTheIdsThatIdentifiedIt) {
  AgentForest forest;
  // Claude's tool call inside a sub-agent is placed on the session's node, but names the sub-agent.
  forest.add(record(1, "agent.state.changed",
                    {{"agent_tree_id", "agenttree_t"}, {"agent_node_id", "agentnode_root"},
                     {"agent_identity_quality", "session"}, {"agent_relation", "root"},
                     {"agent_session_id", "sess-1"}, {"native_agent_id", "sub-1"}, {"agent_type", "Explore"}},
                    "PreToolUse"));
  forest.add(record(2, "agent.child.spawned",
                    {{"agent_tree_id", "agenttree_t"}, {"agent_node_id", "agentnode_child"},
                     {"agent_identity_quality", "native"}, {"agent_relation", "unknown"},
                     {"agent_session_id", "sess-1"}, {"native_agent_id", "parent-side"},
                     {"native_child_agent_id", "sub-2"}, {"agent_name", "scout"}, {"agent_type", "explore"}},
                    "subagentStart", "cursor"));
  forest.add(record(3, "agent.turn.started",
                    {{"agent_tree_id", "agenttree_t"}, {"agent_node_id", "agentnode_named"},
                     {"agent_identity_quality", "name_fallback"}, {"agent_relation", "unknown"},
                     {"agent_name", "helper"}}));
  const AgentTree tree = forest.trees().at(0);
  ASSERT_EQ(tree.nodes.size(), 3u);
  EXPECT_EQ(tree.nodes[0].native_session_id, "sess-1");
  EXPECT_EQ(tree.nodes[0].native_agent_id, "");
  EXPECT_EQ(tree.nodes[0].agent_type, "") << "the sub-agent's type does not name the session";
  EXPECT_EQ(tree.nodes[1].native_agent_id, "sub-2") << "a child event is identified by the child id";
  EXPECT_EQ(tree.nodes[1].native_session_id, "");
  EXPECT_EQ(tree.nodes[1].agent_name, "scout");
  EXPECT_EQ(tree.nodes[1].agent_type, "explore");
  EXPECT_EQ(tree.nodes[2].native_agent_id, "helper");
  EXPECT_EQ(tree.sessions, std::vector<std::string>{"sess-1"});
}

TEST(TreeMatches, SelectsByAgentTreeIdAndAnySessionItCarries) {
  AgentForest forest;
  forest.add(record(1, "agent.turn.started",
                    {{"agent_tree_id", "agenttree_4b08c1af"}, {"agent_session_id", "6f1c9a2e-aaaa"},
                     {"parent_agent_session_id", "0000beef"}}));
  const AgentTree tree = forest.trees().at(0);
  static const struct {
    RecordFilter filter;
    bool matches;
    const char* note;
  } cases[] = {
      {{}, true, "no filter"},
      {{.agents = {"claude-code"}}, true, "its agent"},
      {{.agents = {"codex"}}, false, "another agent"},
      {{.sessions = {"6f1c9a2e"}}, true, "the beginning of its session"},
      {{.sessions = {"0000beef"}}, true, "a parent session it carries"},
      {{.sessions = {"aaaa"}}, false, "the middle of a session id"},
      {{.sessions = {"nope", "6f1c"}}, true, "any of several"},
      {{.trees = {"agenttree_4b08"}}, true, "the beginning of its id"},
      {{.trees = {"agenttree_4b08c1afx"}}, false, "longer than its id"},
      {{.agents = {"claude-code"}, .trees = {"agenttree_0"}}, false, "every list must hold"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_matches(c.filter, tree), c.matches) << c.note;
}

TEST(DisplayOrder, WalksAChainDeeperThanAStackWouldHold) {
  AgentForest forest;
  constexpr std::uint64_t depth = 100000;
  forest.add(placed(1, "agentnode_0", "root"));
  for (std::uint64_t i = 1; i < depth; ++i)
    forest.add(placed(i + 1, "agentnode_" + std::to_string(i), "explicit", "agentnode_" + std::to_string(i - 1)));
  const AgentTree tree = forest.trees().at(0);
  auto order = display_order(tree);
  ASSERT_EQ(order.size(), depth);
  EXPECT_EQ(order.back().depth, depth - 1);
  EXPECT_EQ(tree.nodes[order.back().node].agent_node_id, "agentnode_99999");
}

}  // namespace
}  // namespace vesk_tui_journal
