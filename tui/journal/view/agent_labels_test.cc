#include "tui/journal/view/agent_labels.h"

#include <gtest/gtest.h>

#include "tui/journal/view/agent_tree.h"

namespace vesk_tui_journal {
namespace {

using Fields = std::map<std::string, std::string, std::less<>>;

struct Record {
  Fields normalized;
  const char* native_event = "PreToolUse";
  const char* origin = "";
};

JournalLine line_of(const Record& r, std::uint64_t sequence) {
  JournalLine line;
  line.sequence = sequence;
  line.kind = "agent.state.changed";
  line.agent = "claude-code";
  line.native_event = r.native_event;
  line.normalized = r.normalized;
  line.origin = r.origin;
  return line;
}

Fields root_call(std::string tree, std::string extra_key = "", std::string extra = "") {
  Fields f{{"agent_tree_id", tree},           {"agent_node_id", "agentnode_root" + tree},
           {"agent_relation", "root"},        {"agent_identity_quality", "session"},
           {"agent_session_id", "sess-" + tree}};
  if (!extra_key.empty()) f[extra_key] = extra;
  return f;
}

Fields sub_agent(std::string tree, std::string native, std::string name, std::string type,
                 std::string relation = "provider_root") {
  Fields f{{"agent_tree_id", tree},     {"agent_node_id", "agentnode_sub" + native}, {"agent_relation", relation},
           {"agent_identity_quality", "native"}, {"native_agent_id", native},
           {"parent_agent_node_id", "agentnode_root" + tree}};
  if (!name.empty()) f["agent_name"] = name;
  if (!type.empty()) f["agent_type"] = type;
  return f;
}

// Each record's AGENT, as a table of journals: the label given for every record, in order, and
// the same as the whole forest's node says of it.
TEST(AgentLabels, NameEachRecordsAgentAsTheForestPlacesIt) {
  static const struct {
    std::vector<Record> records;
    std::vector<std::string> labels;
    const char* note;
  } cases[] = {
      {{{root_call("t1")}, {root_call("t1")}}, {"", ""}, "a root agent has no label"},
      {{{root_call("t1")},
        {sub_agent("t1", "sub-0123456789", "scout", "Explore"), "SubagentStart"},
        {root_call("t1", "native_agent_id", "sub-0123456789")},
        {sub_agent("t1", "sub-0123456789", "", "Explore"), "SubagentStop"}},
       {"", "scout", "scout", "scout"},
       "a sub-agent by its name, and a call placed on the session's node inside it counts on it"},
      {{{root_call("t1", "native_agent_id", "sub-0123456789")},
        {sub_agent("t1", "sub-0123456789", "", "Explore"), "SubagentStart"},
        {root_call("t1", "native_agent_id", "sub-0123456789")}},
       {"", "Explore", "Explore"},
       "a call inside a sub-agent before its node exists stays on the session's node"},
      {{{sub_agent("t1", "sub-0123456789", "", "")}, {sub_agent("t1", "sub-9999", "", "", "explicit")}},
       {"sub-0123", "sub-9999"},
       "without a name or type, the native id shortened"},
      {{{Fields{{"agent_tree_id", "t2"}, {"agent_node_id", "agentnode_0123456789abcdef"},
                {"agent_identity_quality", "session"}, {"agent_relation", "unknown"},
                {"agent_session_id", "5e55104a-aaaa"}}},
        {Fields{{"agent_tree_id", "t2"}, {"agent_node_id", "agentnode_fedcba9876543210"},
                {"agent_relation", "unknown"}}},
        {Fields{{"agent_tree_id", "t2"}, {"agent_node_id", "agentnode_0123456789abcdef"},
                {"agent_identity_quality", "session"}, {"agent_relation", "root"}}}},
       {"5e55104a", "agentnode_fedcba98", ""},
       "a session id, else the node id, shortened; a stronger relation as root ends the label"},
      {{{Fields{{"agent_tree_id", "t3"}, {"agent_node_id", "agentnode_n"}, {"agent_relation", "unknown"},
                {"agent_identity_quality", "name_fallback"}, {"agent_name", "helper"}}},
        {Fields{{"agent_tree_id", "t3"}, {"agent_node_id", "agentnode_n"}, {"agent_relation", "root"},
                {"agent_identity_quality", "native"}, {"agent_name", "renamed"}, {"native_agent_id", "x"}}},
        {Fields{{"agent_tree_id", "t3"}, {"agent_node_id", "agentnode_n"}, {"agent_relation", "unknown"},
                {"agent_identity_quality", "native"}, {"agent_name", "later"}}}},
       {"helper", "", ""},
       "a name taken by name fallback; a weaker relation later does not undo root"},
      {{{sub_agent("t4", "sub-a", "first", "")},
        {sub_agent("t5", "sub-a", "second", "")},
        {root_call("t4", "native_agent_id", "sub-a")},
        {sub_agent("t4", "sub-a", "first", ""), "SubagentStart", "laptop"},
        {root_call("t5", "native_agent_id", "sub-a")}},
       {"first", "second", "first", "first", "second"},
       "one node id in two trees, or from two machines, is two nodes"},
      {{{Fields{{"agent_tree_id", "t6"}, {"agent_relation", "root"}}}, {Fields{{"agent_node_id", "n"}}}},
       {"", ""},
       "a record on no node, or in no tree"},
  };
  for (const auto& c : cases) {
    AgentLabels labels;
    AgentForest forest;
    ASSERT_EQ(c.records.size(), c.labels.size()) << c.note;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      const JournalLine line = line_of(c.records[i], i + 1);
      const AgentNode* node = forest.add(line);
      const std::string label = labels.add(line);
      EXPECT_EQ(label, c.labels[i]) << c.note << ": record " << i + 1;
      EXPECT_EQ(label, node == nullptr ? "" : agent_label(*node)) << c.note << ": record " << i + 1;
    }
  }
}

}  // namespace
}  // namespace vesk_tui_journal
