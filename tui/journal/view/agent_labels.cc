#include "tui/journal/view/agent_labels.h"

#include "tui-core/digest.h"
#include "tui/journal/view/agent_tree.h"
#include "tui/journal/view/event_table.h"

namespace vesk_tui_journal {

AgentLabels::Key AgentLabels::key_of(const JournalLine& line, char what, std::string_view id) {
  // The tree's key by its length first, so that no tree and id make another pair's text.
  const std::string tree = tree_key(line);
  std::string text = std::to_string(tree.size()) + ':' + tree + what + std::string(id);
  const vesk_tui_core::Sha256Digest digest = vesk_tui_core::sha256(text);
  Key key;
  std::memcpy(key.data(), digest.data(), key.size());
  return key;
}

const std::string* AgentLabels::intern(std::string_view text) {
  if (text.empty()) return nullptr;
  return &*texts_.emplace(text).first;
}

std::string AgentLabels::label_of(const Node& node, std::string_view node_id) {
  if (node.root) return "";
  for (const std::string* text : {node.name, node.type, node.native_agent, node.native_session})
    if (text != nullptr) return *text;
  return short_id(node_id);
}

std::string AgentLabels::add(const JournalLine& line) {
  const std::string_view node_id = line.field("agent_node_id");
  if (line.field("agent_tree_id").empty() || node_id.empty()) return "";
  // As AgentForest::add: a record placed by its session inside a known sub-agent counts on it.
  if (const std::string_view native = sub_agent_named_inside(line); !native.empty()) {
    auto named = by_native_agent_.find(key_of(line, 'a', native));
    if (named != by_native_agent_.end() && named->second != key_of(line, 'n', node_id)) {
      Node& inside = nodes_[named->second];
      if (inside.type == nullptr) inside.type = intern(line.field("agent_type"));
      return label_of(inside, {});
    }
  }
  const Key key = key_of(line, 'n', node_id);
  Node& node = nodes_[key];
  const std::string_view quality = line.field("agent_identity_quality");
  const IdentitySaid said = identity_said(line, quality);
  if (node.native_session == nullptr && !said.native_session_id.empty())
    node.native_session = intern(short_id(said.native_session_id));
  if (node.native_agent == nullptr && !said.native_agent_id.empty()) {
    node.native_agent = intern(short_id(said.native_agent_id));
    node.native_agent_key = key_of(line, 'a', said.native_agent_id);
  }
  if (!said.agent_name.empty()) node.name = intern(said.agent_name);
  if (!said.agent_type.empty()) node.type = intern(said.agent_type);
  // AgentForest finds a node by the first native id it was identified by, once a record of
  // quality "native" has it.
  if (quality == "native" && node.native_agent != nullptr) by_native_agent_.emplace(node.native_agent_key, key);
  const int strength = relation_strength(line.field("agent_relation"));
  if (strength >= node.relation_strength) {
    node.relation_strength = static_cast<std::int8_t>(strength);
    node.root = line.field("agent_relation") == "root";
  }
  return label_of(node, node_id);
}

}  // namespace vesk_tui_journal
