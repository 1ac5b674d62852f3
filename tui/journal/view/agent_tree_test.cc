#include "tui/journal/view/agent_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/files.h"
#include "tui-core/agent_hooks/ingress.h"
#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"
#include "tui/journal/view/agent_watch.h"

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


// One hook callback: the agent, its event, the payload file (under tests/fixtures) or the payload
// itself (for agents without captured payloads), and members to add at the payload's top (the ids
// an interactive run adds, for instance).
struct Callback {
  const char* agent;
  const char* native_event;
  const char* file;
  const char* extra = "";
};

// The journal line the server would record for `c`, normalised by the hook's own ingress.
JournalLine replayed(const Callback& c, std::uint64_t sequence) {
  std::string payload =
      *c.file == '{' ? std::string(c.file) : vesk_test::read_file(std::string(VESK_FIXTURES_DIR) + "/" + c.file);
  EXPECT_FALSE(payload.empty()) << c.file;
  if (*c.extra != '\0') payload.insert(payload.find('{') + 1, std::string(c.extra) + ",");
  auto document = vesk_tui_core::read_json(payload);
  EXPECT_TRUE(document) << c.file;
  auto ingress = vesk_tui_core::agent_hooks::agent_hook_journal_ingress(c.agent, c.native_event, std::nullopt,
                                                                        std::move(*document));
  EXPECT_TRUE(ingress) << c.file;
  const std::string text = "{\"event\":" + vesk_tui_core::to_compact(
                                                 vesk_tui_core::workspace_registry::journal_extensions::to_json(
                                                     std::move(*ingress))
                                                     .root()) +
                           ",\"recorded_at\":\"2026-12-15T09:30:" + (sequence < 10 ? "0" : "") +
                           std::to_string(sequence) + ".000Z\",\"sequence\":\"" + std::to_string(sequence) + "\"}";
  auto line = read_journal_line(text, sequence);
  EXPECT_TRUE(line) << c.file;
  return line ? std::move(*line) : JournalLine{};
}

AgentTree replay_tree(std::span<const Callback> callbacks) {
  AgentForest forest;
  std::uint64_t sequence = 0;
  for (const Callback& c : callbacks) forest.add(replayed(c, ++sequence));
  auto trees = forest.trees();
  EXPECT_EQ(trees.size(), 1u);
  return trees.empty() ? AgentTree{} : trees[0];
}

TEST(ReadState, TheNewestDecisiveEventSaysWhatTheAgentDoes) {
  static const struct {
    std::vector<RecentEvent> events;  // oldest first
    AgentState state;
    std::string tool;
    const char* note;
  } cases[] = {
      {{}, AgentState::Unknown, "", "no events"},
      {{{"agent.approval.requested", "bash", "permission.asked"}, {"agent.state.changed", "", "permission.replied"}},
       AgentState::Working, "", "opencode's reply ends the wait"},
      {{{"agent.approval.requested", "Bash", "PermissionRequest"}, {"agent.state.changed", "", "Notification"}},
       AgentState::WaitingApproval, "Bash", "the reminder of a prompt is the same wait"},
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

// Events as each agent sends them: which open a dialog, which end one, which are no signal.
TEST(ReadState, EachAgentsWaitRulesSayWhatOpensAndEndsADialog) {
  struct Event {
    const char* agent;
    const char* kind;
    const char* tool;
    const char* native;
    const char* detail = "";  // the notification_type, or the status type
  };
  static const struct {
    std::vector<Event> events;  // oldest first
    AgentState state;
    std::string tool;
    std::optional<std::size_t> decided_by;
    const char* note;
  } cases[] = {
      {{{"claude", "agent.approval.requested", "Bash", "PermissionRequest"},
        {"claude", "agent.state.changed", "", "Notification", "permission_prompt"}},
       AgentState::WaitingApproval, "Bash", 0, "claude's reminder neither ends the wait nor starts another"},
      {{{"claude", "agent.approval.requested", "Bash", "PermissionRequest"},
        {"claude", "agent.state.changed", "", "Interrupt"}},
       AgentState::Idle, "", 1, "Esc on claude's dialog: the turn is over"},
      {{{"claude-code", "agent.approval.requested", "Bash", "PermissionRequest"},
        {"claude-code", "agent.state.changed", "", "PermissionDenied"}},
       AgentState::Working, "", 1, "claude's denial by its rules: it goes on"},
      {{{"claude", "agent.turn.started", "", "UserPromptSubmit"}, {"claude", "agent.state.changed", "", "Elicitation"}},
       AgentState::WaitingAnswer, "", 1, "an MCP server asks through claude"},
      {{{"claude", "agent.state.changed", "", "Elicitation"},
        {"claude", "agent.state.changed", "", "ElicitationResult"}},
       AgentState::Working, "", 1, "answered"},
      {{{"gemini", "agent.state.changed", "run_shell_command", "BeforeTool"},
        {"gemini", "agent.state.changed", "", "Notification", "ToolPermission"},
        {"gemini", "agent.state.changed", "", "PreCompress"}},
       AgentState::WaitingApproval, "run_shell_command", 1,
       "gemini's dialog names the tool it was about to run; a compaction is no signal"},
      {{{"gemini", "agent.state.changed", "run_shell_command", "AfterTool"},
        {"gemini", "agent.state.changed", "", "Notification", "ToolPermission"}},
       AgentState::WaitingApproval, "", 1, "a tool that ran already is not the one asked for"},
      {{{"gemini", "agent.state.changed", "", "Notification", "ToolPermission"},
        {"gemini", "agent.turn.started", "", "BeforeAgent"}},
       AgentState::Working, "", 1, "gemini says nothing at a denial: its next prompt ends the wait"},
      {{{"gemini", "agent.turn.completed", "", "AfterAgent"}, {"gemini", "agent.state.changed", "", "Notification"}},
       AgentState::Idle, "", 0, "gemini's other notifications are no dialog"},
      {{{"codex", "agent.approval.requested", "Bash", "PermissionRequest"},
        {"codex", "agent.turn.completed", "", "Stop"}},
       AgentState::Idle, "", 1, "codex says nothing at a denial: its turn's end ends the wait"},
      {{{"copilot", "agent.state.changed", "bash", "preToolUse"},
        {"copilot", "agent.approval.requested", "bash", "permissionRequest"}},
       AgentState::InTool, "bash", 0, "copilot's permissionRequest is no dialog"},
      {{{"copilot", "agent.state.changed", "bash", "preToolUse"},
        {"copilot", "agent.approval.requested", "bash", "permissionRequest"},
        {"copilot", "agent.turn.completed", "", "notification", "permission_prompt"}},
       AgentState::WaitingApproval, "bash", 2, "copilot's dialog is its notification, and no turn end"},
      {{{"copilot", "agent.turn.started", "", "UserPromptSubmit"},
        {"copilot", "agent.turn.completed", "", "notification"}},
       AgentState::Idle, "", 1, "copilot's other notifications still end the turn"},
      {{{"claude", "agent.question.requested", "AskUserQuestion", "PreToolUse"}}, AgentState::WaitingAnswer,
       "AskUserQuestion", 0, "claude's own question tool, before it runs"},
      {{{"claude", "agent.question.requested", "AskUserQuestion", "PermissionRequest"}}, AgentState::WaitingAnswer,
       "AskUserQuestion", 0, "and on its permission event"},
      {{{"claude", "agent.question.requested", "AskUserQuestion", "PreToolUse"},
        {"claude", "agent.question.requested", "AskUserQuestion", "PostToolUse"}},
       AgentState::Working, "", 1, "the question tool ran: answered, not asked again"},
      {{{"claude", "agent.question.requested", "ask_user_question", "PostToolUse"}}, AgentState::Working, "", 0,
       "an MCP server's tool named like a question, after it ran"},
      {{{"claude", "agent.question.requested", "Ask-User-Question", "PreToolUse"}}, AgentState::InTool,
       "Ask-User-Question", 0, "a tool named like a question is a tool"},
      {{{"opencode", "agent.question.requested", "", "question.asked"}}, AgentState::WaitingAnswer, "", 0,
       "opencode's own question event"},
      {{{"opencode", "agent.question.requested", "", "question.asked"},
        {"opencode", "agent.state.changed", "", "question.replied"}},
       AgentState::Working, "", 1, "answered"},
      {{{"opencode", "agent.session.started", "", "session.created"},
        {"opencode", "agent.state.changed", "", "session.status", "busy"},
        {"opencode", "agent.state.changed", "", "message.updated"}},
       AgentState::Working, "", 1, "opencode's status says the model works"},
      {{{"opencode", "agent.turn.completed", "", "session.idle"},
        {"opencode", "agent.state.changed", "", "session.status", "retry"}},
       AgentState::Working, "", 1, "a retried model call is work too"},
      {{{"opencode", "agent.state.changed", "", "session.status", "busy"},
        {"opencode", "agent.state.changed", "", "session.status", "idle"}},
       AgentState::Idle, "", 1, "and it says when the turn is over"},
      {{{"opencode", "agent.turn.completed", "", "session.idle"},
        {"opencode", "agent.state.changed", "", "session.status", "compacting"}},
       AgentState::Idle, "", 0, "a status it has no rule for defers"},
      {{{"gemini", "agent.turn.completed", "", "AfterAgent"},
        {"gemini", "agent.state.changed", "", "session.status", "busy"}},
       AgentState::Idle, "", 0, "another agent's event of that name is no status"},
      {{{"opencode", "agent.state.changed", "bash", "tool.execute.before"},
        {"opencode", "agent.approval.requested", "", "permission.asked"}},
       AgentState::WaitingApproval, "bash", 1, "an older plugin's permission: the tool about to run"},
      {{{"opencode", "agent.state.changed", "read", "tool.execute.before"},
        {"opencode", "agent.approval.requested", "external_directory", "permission.asked"}},
       AgentState::WaitingApproval, "external_directory", 1, "the permission's own name comes first"},
      {{{"opencode", "agent.state.changed", "", "permission.updated"}}, AgentState::WaitingApproval, "", 0,
       "opencode before 1.0 asked with permission.updated"},
  };
  for (const auto& c : cases) {
    std::vector<RecentEvent> events;
    for (const Event& e : c.events) {
      RecentEvent& r = events.emplace_back(RecentEvent{e.kind, e.tool, e.native});
      r.agent = e.agent;
      r.detail = e.detail;
    }
    const StateReading reading = read_state_of(events);
    EXPECT_EQ(state_name(reading.state), state_name(c.state)) << c.note;
    EXPECT_EQ(reading.tool, c.tool) << c.note;
    EXPECT_EQ(reading.decided_by, c.decided_by) << c.note;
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

TEST(AgentForest, UsageRecordsCountOnNoNodeAndInNoTree) {
  AgentForest forest;
  forest.add(placed(1, "agentnode_root", "root"));
  forest.add(placed(2, "agentnode_root", "root", "", "agent.turn.completed"));
  EXPECT_EQ(forest.add(placed(3, "agentnode_root", "root", "", "usage.reported")), nullptr);
  JournalLine elsewhere = placed(4, "agentnode_x", "root", "", "usage.reported");
  elsewhere.normalized["agent_tree_id"] = "agenttree_other";
  EXPECT_EQ(forest.add(elsewhere), nullptr);
  ASSERT_EQ(forest.tree_count(), 1u);
  EXPECT_EQ(forest.records_outside_trees(), 0u);
  const AgentTree tree = forest.trees().at(0);
  EXPECT_EQ(tree.events, 2u);
  EXPECT_EQ(tree.last_sequence, 2u);
  const AgentNode& root = tree.nodes.at(0);
  EXPECT_EQ(root.events, 2u);
  EXPECT_EQ(root.last_kind, "agent.turn.completed");
  EXPECT_EQ(state_name(root.state), "idle");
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

#define CLAUDE_RUN "sessions/claude-code-foreground-subagent/"
#define CLAUDE "agents/claude-code/"
// The sub-agent of the claude-code fixtures, and what an interactive run adds to its calls.
#define IN_EXPLORE R"("agent_id": "b81f3c07d29e4a65", "agent_type": "Explore")"

// Replays whole sessions, or their beginnings, as the agents sent them, and reads where each
// agent's work lands and what state it shows.
TEST(AgentForest, PlacesSubAgentWorkOnItsNodeAndReadsEachNodesState) {
  struct Node {
    const char* native_agent_id;  // "" for the root node
    std::uint64_t events;
    std::uint64_t reattributed;
    AgentState state;
    const char* tool;
  };
  static const struct {
    std::vector<Callback> callbacks;
    std::vector<Node> nodes;
    bool needs_you;
    const char* note;
  } cases[] = {
      {{{"claude-code", "SessionStart", CLAUDE_RUN "01-SessionStart.json"},
        {"claude-code", "UserPromptSubmit", CLAUDE_RUN "02-UserPromptSubmit.json"},
        {"claude-code", "PreToolUse", CLAUDE_RUN "03-PreToolUse.json"},
        {"claude-code", "SubagentStart", CLAUDE_RUN "04-SubagentStart.json"},
        {"claude-code", "PreToolUse", CLAUDE_RUN "05-PreToolUse.json"}},
       {{"", 3, 0, AgentState::InTool, "Agent"}, {"a4898566718ae20da", 2, 1, AgentState::InTool, "Bash"}},
       false,
       "a foreground sub-agent runs Bash while its parent waits in the Agent tool"},
      {{{"claude-code", "SessionStart", CLAUDE_RUN "01-SessionStart.json"},
        {"claude-code", "UserPromptSubmit", CLAUDE_RUN "02-UserPromptSubmit.json"},
        {"claude-code", "PreToolUse", CLAUDE_RUN "03-PreToolUse.json"},
        {"claude-code", "SubagentStart", CLAUDE_RUN "04-SubagentStart.json"},
        {"claude-code", "PreToolUse", CLAUDE_RUN "05-PreToolUse.json"},
        {"claude-code", "PostToolUse", CLAUDE_RUN "06-PostToolUse.json"},
        {"claude-code", "SubagentStop", CLAUDE_RUN "07-SubagentStop.json"},
        {"claude-code", "PostToolUse", CLAUDE_RUN "08-PostToolUse.json"},
        {"claude-code", "Stop", CLAUDE_RUN "09-Stop.json"},
        {"claude-code", "SessionEnd", CLAUDE_RUN "10-SessionEnd.json"}},
       {{"", 6, 0, AgentState::Finished, ""}, {"a4898566718ae20da", 4, 2, AgentState::Finished, ""}},
       false,
       "the whole foreground run"},
      {{{"claude", "SessionStart", CLAUDE "SessionStart.json"},
        {"claude", "UserPromptSubmit", CLAUDE "UserPromptSubmit.json"},
        {"claude", "PreToolUse", CLAUDE "PreToolUse.agent-tool.json"},
        {"claude", "SubagentStart", CLAUDE "SubagentStart.json"},
        {"claude", "PreToolUse", CLAUDE "PreToolUse.inside-subagent.json"},
        {"claude", "PermissionRequest", CLAUDE "PermissionRequest.json", IN_EXPLORE},
        {"claude", "Stop", CLAUDE "Stop.json"},
        {"claude", "Notification", CLAUDE "Notification.json"}},
       {{"", 5, 0, AgentState::Idle, ""}, {"b81f3c07d29e4a65", 3, 2, AgentState::WaitingApproval, "Bash"}},
       true,
       "interactive: the sub-agent's dialog outlasts the parent's Stop and the prompt's reminder"},
      {{{"claude", "SessionStart", CLAUDE "SessionStart.json"},
        {"claude", "SubagentStart", CLAUDE "SubagentStart.json"},
        {"claude", "PermissionRequest", CLAUDE "PermissionRequest.json", IN_EXPLORE},
        {"claude", "Stop", CLAUDE "Stop.json"},
        {"claude", "PostToolUse", CLAUDE "PostToolUse.json", IN_EXPLORE},
        {"claude", "SubagentStop", CLAUDE "SubagentStop.json"}},
       {{"", 2, 0, AgentState::Idle, ""}, {"b81f3c07d29e4a65", 4, 2, AgentState::Finished, ""}},
       false,
       "interactive: approved, the sub-agent ends"},
      {{{"claude", "SessionStart", CLAUDE "SessionStart.json"},
        {"claude", "PermissionRequest", CLAUDE "PermissionRequest.json"},
        {"claude", "Notification", CLAUDE "Notification.json"}},
       {{"", 3, 0, AgentState::WaitingApproval, "Bash"}},
       true,
       "the main agent's own dialog and its reminder"},
      {{{"claude", "SessionStart", CLAUDE "SessionStart.json"},
        {"claude", "PreToolUse", CLAUDE "PreToolUse.inside-subagent.json"}},
       {{"", 2, 0, AgentState::InTool, "Grep"}},
       false,
       "a sub-agent the journal has no node for: its work stays where it was recorded"},
      {{{"codex", "SessionStart", "sessions/codex-one-tool/01-SessionStart.json"},
        {"codex", "UserPromptSubmit", "sessions/codex-one-tool/02-UserPromptSubmit.json"},
        {"codex", "PreToolUse", "sessions/codex-one-tool/03-PreToolUse.json"}},
       {{"", 3, 0, AgentState::InTool, "Bash"}},
       false,
       "codex in its shell command"},
      {{{"codex", "SessionStart", "sessions/codex-one-tool/01-SessionStart.json"},
        {"codex", "UserPromptSubmit", "sessions/codex-one-tool/02-UserPromptSubmit.json"},
        {"codex", "PreToolUse", "sessions/codex-one-tool/03-PreToolUse.json"},
        {"codex", "PostToolUse", "sessions/codex-one-tool/04-PostToolUse.json"},
        {"codex", "Stop", "sessions/codex-one-tool/05-Stop.json"},
        {"codex", "SessionEnd", "sessions/codex-one-tool/06-SessionEnd.json"}},
       {{"", 6, 0, AgentState::Finished, ""}},
       false,
       "the whole codex run"},
      {{{"codex", "SessionStart", "agents/codex/SessionStart.json"},
        {"codex", "PermissionRequest", "agents/codex/PermissionRequest.json"}},
       {{"", 2, 0, AgentState::WaitingApproval, "Bash"}},
       true,
       "codex asks to run a command"},
      {{{"gemini", "SessionStart", "agents/gemini/SessionStart.json"},
        {"gemini", "BeforeAgent", "agents/gemini/BeforeAgent.json"},
        {"gemini", "BeforeTool", "agents/gemini/BeforeTool.json"},
        {"gemini", "AfterTool", "agents/gemini/AfterTool.json"},
        {"gemini", "AfterAgent", "agents/gemini/AfterAgent.json"}},
       {{"", 5, 0, AgentState::Idle, ""}},
       false,
       "gemini's turn"},
      {{{"cursor", "sessionStart", "agents/cursor/sessionStart.json"},
        {"cursor", "beforeSubmitPrompt", "agents/cursor/beforeSubmitPrompt.json"},
        {"cursor", "preToolUse", "agents/cursor/preToolUse.json"}},
       {{"", 3, 0, AgentState::InTool, "Shell"}},
       false,
       "cursor in a tool"},
      {{{"opencode", "permission.asked", "agents/opencode/permission.asked.json"}},
       {{"", 1, 0, AgentState::WaitingApproval, ""}},
       true,
       "opencode asks"},
      {{{"opencode", "permission.asked", "agents/opencode/permission.asked.json"},
        {"opencode", "permission.replied", "agents/opencode/permission.replied.json"}},
       {{"", 2, 0, AgentState::Working, ""}},
       false,
       "opencode's user answered"},
      {{{"copilot", "preToolUse", R"({"sessionId": "c0p1", "cwd": "/w", "toolName": "bash", "toolArgs": "{}"})"},
        {"copilot", "permissionRequest", R"({"sessionId": "c0p1", "cwd": "/w", "toolName": "bash"})"}},
       {{"", 2, 0, AgentState::InTool, "bash"}},
       false,
       "copilot's permissionRequest comes before its own rules: no dialog yet"},
      {{{"factory", "PreToolUse", R"({"session_id": "f4c7", "hook_event_name": "PreToolUse", "tool_name": "Execute"})"},
        {"factory", "PostToolUse", R"({"session_id": "f4c7", "hook_event_name": "PostToolUse", "tool_name": "Execute"})"},
        {"factory", "Stop", R"({"session_id": "f4c7", "hook_event_name": "Stop"})"}},
       {{"", 3, 0, AgentState::Idle, ""}},
       false,
       "factory's turn"},
  };
  for (const auto& c : cases) {
    const AgentTree tree = replay_tree(c.callbacks);
    ASSERT_EQ(tree.nodes.size(), c.nodes.size()) << c.note;
    std::uint64_t placed = 0;
    for (const Node& want : c.nodes) {
      auto node = std::find_if(tree.nodes.begin(), tree.nodes.end(), [&](const AgentNode& n) {
        return *want.native_agent_id == '\0' ? n.placement == Placement::Root : n.native_agent_id == want.native_agent_id;
      });
      ASSERT_NE(node, tree.nodes.end()) << c.note << ": " << want.native_agent_id;
      EXPECT_EQ(node->events, want.events) << c.note << ": " << want.native_agent_id;
      EXPECT_EQ(node->reattributed_events, want.reattributed) << c.note << ": " << want.native_agent_id;
      EXPECT_EQ(state_name(node->state), state_name(want.state)) << c.note << ": " << want.native_agent_id;
      EXPECT_EQ(node->state_tool, want.tool) << c.note << ": " << want.native_agent_id;
      placed += node->events;
    }
    EXPECT_EQ(placed, c.callbacks.size()) << c.note << ": every event is counted once";
    EXPECT_EQ(needs_you(tree), c.needs_you) << c.note;
  }
}

// The payload files of a session captured from a real CLI (tests/fixtures/sessions/FOLDER), in order.
std::vector<std::filesystem::path> session_files(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(VESK_FIXTURES_DIR) + "/sessions/" + folder))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// `opencode run` as the real CLI and the plugin sent it, under tmux: the state its node shows after
// each numbered event.
TEST(AgentForest, ReadsOpencodeRunAsItsRealCliSentIt) {
  struct After {
    std::size_t events;  // replayed so far
    AgentState state;
    const char* tool;
  };
  static const struct {
    const char* folder;
    std::vector<After> states;
    std::size_t waiting;  // events after which the node waits
    const char* note;
  } cases[] = {
      {"opencode-run-bash-ask",
       {{1, AgentState::Idle, ""},
        {5, AgentState::Working, ""},
        {12, AgentState::InTool, "bash"},
        {13, AgentState::WaitingApproval, "bash"},
        {14, AgentState::Working, ""},
        {17, AgentState::Idle, ""},
        {18, AgentState::Idle, ""},
        {19, AgentState::Finished, ""}},
       1,
       "bash asks: opencode run refuses it itself, at once"},
      {"opencode-run-bash-allow",
       {{1, AgentState::Idle, ""},
        {5, AgentState::Working, ""},
        {12, AgentState::InTool, "bash"},
        {13, AgentState::Working, ""},
        {26, AgentState::Idle, ""},
        {27, AgentState::Finished, ""}},
       0,
       "bash is allowed: no wait at all"},
  };
  for (const auto& c : cases) {
    const auto files = session_files(c.folder);
    ASSERT_EQ(files.size(), c.states.back().events) << c.note;
    AgentForest forest;
    std::size_t waits = 0;
    auto want = c.states.begin();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string file = "sessions/" + std::string(c.folder) + "/" + files[i].filename().string();
      const std::string event = files[i].stem().string().substr(3);  // NN-<event>
      forest.add(replayed({"opencode", event.c_str(), file.c_str()}, i + 1));
      const std::vector<AgentTree> trees = forest.trees();
      ASSERT_EQ(trees.size(), 1u) << c.note << ": " << file;
      ASSERT_EQ(trees[0].nodes.size(), 1u) << c.note << ": " << file;
      const AgentNode& node = trees[0].nodes[0];
      if (is_waiting(node.state)) ++waits;
      if (want == c.states.end() || want->events != i + 1) continue;
      EXPECT_EQ(state_name(node.state), state_name(want->state)) << c.note << ": after " << file;
      EXPECT_EQ(node.state_tool, want->tool) << c.note << ": after " << file;
      ++want;
    }
    EXPECT_EQ(want, c.states.end()) << c.note;
    EXPECT_EQ(waits, c.waiting) << c.note << ": a wait that lasts one event, or none";
  }
}

TEST(AgentForest, AWaitIsOneWaitUntilItsNodeMovesOn) {
  static const Callback run[] = {
      {"claude", "SubagentStart", CLAUDE "SubagentStart.json"},
      {"claude", "PermissionRequest", CLAUDE "PermissionRequest.json", IN_EXPLORE},
      {"claude", "Stop", CLAUDE "Stop.json"},
      {"claude", "Notification", CLAUDE "Notification.json"},
  };
  AgentForest forest;
  std::vector<std::uint64_t> wait_sequences;
  for (std::size_t i = 0; i < std::size(run); ++i) {
    forest.add(replayed(run[i], i + 1));
    const std::vector<AgentTree> trees = forest.trees();
    for (const AgentNode& node : trees.at(0).nodes)
      if (is_waiting(node.state)) wait_sequences.push_back(node.state_sequence);
  }
  EXPECT_EQ(wait_sequences, (std::vector<std::uint64_t>{2, 2, 2})) << "the same wait, set by the request";
  const AgentTree tree = forest.trees().at(0);
  const AgentNode& sub = tree.nodes.at(0);
  EXPECT_EQ(sub.state_since, "2026-12-15T09:30:02.000Z");
  EXPECT_EQ(sub.cwd, "/home/mara/src/ledgerly");
}

TEST(IsActive, HidesFinishedTreesAndTreesQuietForHalfAnHour) {
  constexpr std::int64_t now = 1797327000000;  // 2026-12-15T09:30:00Z
  constexpr std::int64_t minute = 60'000;
  static const struct {
    std::vector<const char*> kinds;  // of the root, oldest first
    std::int64_t quiet_ms;           // since the last record
    bool active;
    const char* note;
  } cases[] = {
      {{"agent.turn.started"}, minute, true, "working a minute ago"},
      {{"agent.turn.completed"}, 29 * minute, true, "idle for 29 minutes"},
      {{"agent.turn.completed"}, 31 * minute, false, "idle for 31 minutes"},
      {{"agent.turn.started"}, 31 * minute, false, "quiet for 31 minutes, whatever it was doing"},
      {{"agent.approval.requested"}, 300 * minute, true, "a wait is shown however old"},
      {{"agent.turn.started", "agent.session.ended"}, minute, false, "finished"},
      {{"agent.error.reported"}, minute, false, "failed"},
  };
  for (const auto& c : cases) {
    AgentForest forest;
    std::uint64_t sequence = 0;
    for (const char* kind : c.kinds) {
      JournalLine line = placed(++sequence, "agentnode_root", "root", "", kind);
      line.recorded_at_ms = now - c.quiet_ms;
      forest.add(line);
    }
    EXPECT_EQ(is_active(forest.trees().at(0), now), c.active) << c.note;
  }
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
      {{.agents = {"claude"}}, true, "claude is claude-code"},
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


// Whole captured sessions of dialogs, step by step through the hook's ingress: the state of the
// agent, the wait watch shows, and how many waits are new (one bell each) after each callback.
TEST(AgentWatch, RealDialogsShowOneWaitFromOpeningToAnswer) {
  struct Step {
    const char* file;  // NN-<event>.json in the session's folder
    AgentState state;
    const char* wait;  // what watch shows, or "" for no wait
    std::size_t new_waits = 0;
  };
  using enum AgentState;
  static const struct {
    const char* source;
    const char* folder;
    std::vector<Step> steps;
  } sessions[] = {
      {"claude",
       "claude-code-root-approval-denied",
       {{"01-SessionStart.json", Idle, ""},
        {"02-UserPromptSubmit.json", Working, ""},
        {"03-PreToolUse.json", InTool, ""},
        {"04-PermissionRequest.json", WaitingApproval, "approval for Bash", 1},
        {"05-Notification.json", WaitingApproval, "approval for Bash"},
        {"06-Interrupt.json", Idle, ""},
        {"07-SessionEnd.json", Finished, ""}}},
      {"codex",
       "codex-approval-dialog",
       {{"01-SessionStart.json", Idle, ""},
        {"02-UserPromptSubmit.json", Working, ""},
        {"03-PreToolUse.json", InTool, ""},
        {"04-PermissionRequest.json", WaitingApproval, "approval for Bash", 1},
        {"05-PostToolUse.json", Working, ""},
        {"06-Stop.json", Idle, ""},
        {"07-SessionEnd.json", Finished, ""}}},
      {"gemini",
       "gemini-approval-dialog",
       {{"01-SessionStart.json", Idle, ""},
        {"02-BeforeAgent.json", Working, ""},
        {"03-PreCompress.json", Working, ""},
        {"04-BeforeTool.json", InTool, ""},
        {"05-Notification.json", WaitingApproval, "approval for run_shell_command", 1},
        // A compaction while the dialog is open (the session's own comes just after it).
        {"07-PreCompress.json", WaitingApproval, "approval for run_shell_command"},
        {"06-AfterTool.json", Working, ""},
        {"07-PreCompress.json", Working, ""},
        {"08-AfterAgent.json", Idle, ""},
        {"09-SessionEnd.json", Finished, ""},
        {"10-SessionEnd.json", Finished, ""},
        {"11-SessionEnd.json", Finished, ""}}},
      // Copilot's camelCase userPromptSubmitted and agentStop are known to no rule: they say nothing.
      {"copilot",
       "copilot-allow-all-tools",
       {{"01-sessionStart.json", Idle, ""},
        {"02-userPromptSubmitted.json", Idle, ""},
        {"03-preToolUse.json", InTool, ""},
        {"04-permissionRequest.json", InTool, ""},
        {"05-postToolUse.json", Working, ""},
        {"06-agentStop.json", Working, ""},
        {"07-sessionEnd.json", Finished, ""}}},
      {"copilot",
       "copilot-approval-dialog",
       {{"01-sessionStart.json", Idle, ""},
        {"02-userPromptSubmitted.json", Idle, ""},
        {"03-preToolUse.json", InTool, ""},
        {"04-permissionRequest.json", InTool, ""},
        {"05-notification.json", WaitingApproval, "approval for bash", 1},
        {"06-postToolUse.json", Working, ""},
        {"07-agentStop.json", Working, ""},
        {"08-sessionEnd.json", Finished, ""}}},
  };
  for (const auto& session : sessions) {
    AgentWatch watch;
    watch.refresh();
    watch.new_waits();  // watching begins before the session
    std::uint64_t sequence = 0;
    for (const Step& step : session.steps) {
      const std::string file = std::string("sessions/") + session.folder + "/" + step.file;
      const std::string event = std::filesystem::path(step.file).stem().string().substr(3);
      const std::string where = file + " (" + session.source + ")";
      watch.add(replayed({session.source, event.c_str(), file.c_str()}, ++sequence));
      watch.refresh();
      ASSERT_EQ(watch.trees().size(), 1u) << where;
      ASSERT_EQ(watch.trees()[0].nodes.size(), 1u) << where;
      EXPECT_EQ(state_name(watch.trees()[0].nodes[0].state), state_name(step.state)) << where;
      if (*step.wait == '\0') {
        EXPECT_TRUE(watch.waits().empty()) << where;
      } else {
        ASSERT_EQ(watch.waits().size(), 1u) << where;
        EXPECT_EQ(watch.waits()[0].what_text(), step.wait) << where;
      }
      EXPECT_EQ(watch.new_waits().size(), step.new_waits) << where;
    }
  }
}

}  // namespace
}  // namespace vesk_tui_journal
