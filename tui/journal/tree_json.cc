#include "tui/journal/tree_json.h"

#include "tui-core/json/json.h"

namespace vesk_tui_journal {

using vesk_tui_core::Json;

namespace {

void set_if(Json& object, const char* key, const std::string& value) {
  if (!value.empty()) object[key] = value;
}

}  // namespace

std::string tree_json(const AgentTree& tree) {
  Json nodes = Json::array();
  for (const NodeAt& at : display_order(tree)) {
    const AgentNode& node = tree.nodes[at.node];
    Json n = Json::object();
    n["agent_node_id"] = node.agent_node_id;
    set_if(n, "parent_agent_node_id", node.parent_agent_node_id);
    set_if(n, "agent_relation", node.agent_relation);
    set_if(n, "agent_identity_quality", node.agent_identity_quality);
    set_if(n, "native_session_id", node.native_session_id);
    set_if(n, "native_agent_id", node.native_agent_id);
    set_if(n, "agent_name", node.agent_name);
    set_if(n, "agent_type", node.agent_type);
    n["placement"] = std::string(placement_name(node.placement));
    n["depth"] = static_cast<std::uint64_t>(at.depth);
    Json children = Json::array();
    for (std::size_t child : node.children) children.push_back(tree.nodes[child].agent_node_id);
    n["children"] = std::move(children);
    n["events"] = node.events;
    n["first_sequence"] = std::to_string(node.first_sequence);
    n["last_sequence"] = std::to_string(node.last_sequence);
    n["last_kind"] = node.last_kind;
    set_if(n, "last_recorded_at", node.last_recorded_at);
    n["state"] = std::string(state_name(node.state));
    set_if(n, "state_tool", node.state_tool);
    nodes.push_back(std::move(n));
  }
  Json t = Json::object();
  t["agent_tree_id"] = tree.agent_tree_id;
  set_if(t, "agent", tree.agent);
  t["sessions"] = tree.sessions;
  t["events"] = tree.events;
  t["unplaced_events"] = tree.unplaced_events;
  t["first_sequence"] = std::to_string(tree.first_sequence);
  t["last_sequence"] = std::to_string(tree.last_sequence);
  set_if(t, "first_recorded_at", tree.first_recorded_at);
  set_if(t, "last_recorded_at", tree.last_recorded_at);
  t["nodes"] = std::move(nodes);
  return vesk_tui_core::to_compact(t);
}

}  // namespace vesk_tui_journal
