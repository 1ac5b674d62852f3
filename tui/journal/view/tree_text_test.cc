#include "tui/journal/view/tree_text.h"

#include <gtest/gtest.h>

#include "tui/journal/view/tree_json.h"

namespace vesk_tui_journal {
namespace {

using Fields = std::map<std::string, std::string, std::less<>>;

JournalLine record(std::uint64_t sequence, std::string kind, std::string native_event, Fields normalized) {
  JournalLine line;
  line.sequence = sequence;
  line.kind = std::move(kind);
  line.native_event = std::move(native_event);
  line.agent = "claude-code";
  line.recorded_at = "2026-12-15T09:30:0" + std::to_string(sequence) + ".000Z";
  normalized["agent_tree_id"] = "agenttree_4b08c1afb167544ab76ca333a39aea1d";
  line.normalized = std::move(normalized);
  return line;
}

// A session whose root started two sub-agents, one of them with a sub-agent of its own, plus an
// agent whose parent never appears and a child event the hook could not place.
AgentTree sample_tree() {
  AgentForest forest;
  const Fields root = {{"agent_node_id", "agentnode_d105183534c702c541dc421f6ff84971"},
                       {"agent_identity_quality", "session"}, {"agent_relation", "root"},
                       {"agent_session_id", "6f1c9a2e-3b7d"}};
  auto child = [](std::string id, std::string parent, std::string agent_id) {
    return Fields{{"agent_node_id", id}, {"parent_agent_node_id", parent}, {"agent_identity_quality", "native"},
                  {"agent_relation", "provider_root"}, {"native_agent_id", agent_id}, {"agent_type", "Explore"}};
  };
  forest.add(record(1, "agent.session.started", "SessionStart", root));
  forest.add(record(2, "agent.child.spawned", "SubagentStart",
                    child("agentnode_aaaaaaaa11", "agentnode_d105183534c702c541dc421f6ff84971", "sub-a")));
  forest.add(record(3, "agent.child.spawned", "SubagentStart",
                    child("agentnode_bbbbbbbb22", "agentnode_d105183534c702c541dc421f6ff84971", "sub-b")));
  forest.add(record(4, "agent.child.spawned", "SubagentStart",
                    child("agentnode_cccccccc33", "agentnode_aaaaaaaa11", "sub-c")));
  forest.add(record(5, "agent.child.completed", "SubagentStop",
                    child("agentnode_aaaaaaaa11", "agentnode_d105183534c702c541dc421f6ff84971", "sub-a")));
  forest.add(record(6, "agent.state.changed", "PreToolUse",
                    {{"agent_node_id", "agentnode_eeeeeeee55"}, {"parent_agent_node_id", "agentnode_ffffffff66"},
                     {"agent_identity_quality", "native"}, {"agent_relation", "explicit"},
                     {"native_agent_id", "x\x1b]0;t\x07"}, {"tool_name", "Bash"}}));
  forest.add(record(7, "agent.child.completed", "SubagentStop", {{"agent_relation", "unknown"}}));
  forest.add(record(8, "agent.approval.requested", "PermissionRequest", [&] {
               Fields f = root;
               f["tool_name"] = "Bash";
               return f;
             }()));
  return forest.trees().at(0);
}

TEST(TreeText, IndentsAgentsUnderTheirParentsAndMarksOrphans) {
  EXPECT_EQ(tree_text(sample_tree(), palette(false)),
            "agenttree_4b08c1af  claude-code  session 6f1c9a2e  8 events (1 without an agent id)  "
            "2026-12-15 09:30:01.000 .. 09:30:08.000\n"
            "  agentnode_d1051835  session 6f1c9a2e  session/root  2 events  "
            "last agent.approval.requested at 09:30:08.000  waiting for approval (Bash)\n"
            "  \u251c\u2500 agentnode_aaaaaaaa  Explore  agent sub-a  native/provider_root  2 events  "
            "last agent.child.completed at 09:30:05.000  finished\n"
            "  \u2502  \u2514\u2500 agentnode_cccccccc  Explore  agent sub-c  native/provider_root  1 event  "
            "last agent.child.spawned at 09:30:04.000  working\n"
            "  \u2514\u2500 agentnode_bbbbbbbb  Explore  agent sub-b  native/provider_root  1 event  "
            "last agent.child.spawned at 09:30:03.000  working\n"
            "? agentnode_eeeeeeee  agent x\\u{1b}]0;t\\u{7}  native/explicit  parent agentnode_ffffffff not in the "
            "journal  1 event  last agent.state.changed at 09:30:06.000  in tool Bash\n");
}

// wire claude-code writes the source claude: every view names the agent as wire does, and the
// JSON keeps the source the records carry beside it.
TEST(TreeText, NamesTheAgentAsWireDoesAndTheJsonKeepsTheSource) {
  static const struct {
    const char* source;
    const char* header;  // the header line after the tree id
    const char* json;    // the document's beginning
  } cases[] = {
      {"claude", "  claude-code  1 event",
       R"({"agent":"claude-code","agent_tree_id":"agenttree_1","events":1,"first_recorded_at")"},
      {"claude-code", "  claude-code  1 event", R"({"agent":"claude-code","agent_tree_id":"agenttree_1","events":1,)"},
      {"codex", "  codex  1 event", R"({"agent":"codex","agent_tree_id":"agenttree_1","events":1,)"},
      {"an-agent-nobody-wires", "  an-agent-nobody-wires  1 event", R"({"agent":"an-agent-nobody-wires",)"},
  };
  for (const auto& c : cases) {
    AgentForest forest;
    JournalLine line = record(1, "agent.turn.started", "UserPromptSubmit", {{"agent_relation", "root"}});
    line.agent = c.source;
    line.normalized["agent_tree_id"] = "agenttree_1";
    forest.add(line);
    const AgentTree tree = forest.trees().at(0);
    const std::string text = tree_text(tree, palette(false));
    EXPECT_EQ(text.substr(std::string("agenttree_1").size(), std::string(c.header).size()), c.header) << text;
    const std::string json = tree_json(tree);
    EXPECT_EQ(json.rfind(c.json, 0), 0u) << json;
    const bool keeps_source = std::string(c.source) == "claude";
    EXPECT_EQ(json.find(R"("source":"claude")") != std::string::npos, keeps_source) << json;
  }
}

TEST(TreeText, ADeepChainIsDrawnWithBoundedIndentation) {
  AgentForest forest;
  constexpr int depth = 3000;
  for (int i = 0; i < depth; ++i) {
    Fields f = {{"agent_node_id", "agentnode_" + std::to_string(i)},
                {"agent_relation", i == 0 ? "root" : "explicit"}};
    if (i > 0) f["parent_agent_node_id"] = "agentnode_" + std::to_string(i - 1);
    forest.add(record(1, "agent.turn.started", "x", f));
  }
  const std::string text = tree_text(forest.trees().at(0), palette(false));
  std::size_t lines = 0, longest = 0, start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    ++lines;
    longest = std::max(longest, display_width(std::string_view(text).substr(start, lf - start)));
  }
  EXPECT_EQ(lines, depth + 1u);
  EXPECT_LT(longest, 300u);
}

TEST(TreeJson, OneCompactDocumentWithTheNodesInDisplayOrder) {
  EXPECT_EQ(
      tree_json(sample_tree()),
      R"({"agent":"claude-code","agent_tree_id":"agenttree_4b08c1afb167544ab76ca333a39aea1d","events":8,)"
      R"("first_recorded_at":"2026-12-15T09:30:01.000Z","first_sequence":"1",)"
      R"("last_recorded_at":"2026-12-15T09:30:08.000Z","last_sequence":"8","nodes":[)"
      R"({"agent_identity_quality":"session","agent_node_id":"agentnode_d105183534c702c541dc421f6ff84971",)"
      R"("agent_relation":"root","children":["agentnode_aaaaaaaa11","agentnode_bbbbbbbb22"],"depth":0,"events":2,)"
      R"("first_sequence":"1","last_kind":"agent.approval.requested","last_recorded_at":"2026-12-15T09:30:08.000Z",)"
      R"("last_sequence":"8","native_session_id":"6f1c9a2e-3b7d","placement":"root","reattributed_events":0,"state":"waiting_approval",)"
      R"("state_tool":"Bash"},)"
      R"({"agent_identity_quality":"native","agent_node_id":"agentnode_aaaaaaaa11","agent_relation":"provider_root",)"
      R"("agent_type":"Explore","children":["agentnode_cccccccc33"],"depth":1,"events":2,"first_sequence":"2",)"
      R"("last_kind":"agent.child.completed","last_recorded_at":"2026-12-15T09:30:05.000Z","last_sequence":"5",)"
      R"("native_agent_id":"sub-a","parent_agent_node_id":"agentnode_d105183534c702c541dc421f6ff84971",)"
      R"("placement":"child","reattributed_events":0,"state":"finished"},)"
      R"({"agent_identity_quality":"native","agent_node_id":"agentnode_cccccccc33","agent_relation":"provider_root",)"
      R"("agent_type":"Explore","children":[],"depth":2,"events":1,"first_sequence":"4",)"
      R"("last_kind":"agent.child.spawned","last_recorded_at":"2026-12-15T09:30:04.000Z","last_sequence":"4",)"
      R"("native_agent_id":"sub-c","parent_agent_node_id":"agentnode_aaaaaaaa11","placement":"child","reattributed_events":0,)"
      R"("state":"working"},)"
      R"({"agent_identity_quality":"native","agent_node_id":"agentnode_bbbbbbbb22","agent_relation":"provider_root",)"
      R"("agent_type":"Explore","children":[],"depth":1,"events":1,"first_sequence":"3",)"
      R"("last_kind":"agent.child.spawned","last_recorded_at":"2026-12-15T09:30:03.000Z","last_sequence":"3",)"
      R"("native_agent_id":"sub-b","parent_agent_node_id":"agentnode_d105183534c702c541dc421f6ff84971",)"
      R"("placement":"child","reattributed_events":0,"state":"working"},)"
      R"({"agent_identity_quality":"native","agent_node_id":"agentnode_eeeeeeee55","agent_relation":"explicit",)"
      R"("children":[],"depth":0,"events":1,"first_sequence":"6","last_kind":"agent.state.changed",)"
      R"("last_recorded_at":"2026-12-15T09:30:06.000Z","last_sequence":"6","native_agent_id":"x\u001b]0;t\u0007",)"
      R"("parent_agent_node_id":"agentnode_ffffffff66","placement":"parent_missing","reattributed_events":0,"state":"in_tool",)"
      R"("state_tool":"Bash"}],)"
      R"("sessions":["6f1c9a2e-3b7d"],"unplaced_events":1})");
}

}  // namespace
}  // namespace vesk_tui_journal
