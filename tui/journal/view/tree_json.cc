#include "tui/journal/view/tree_json.h"

#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"
#include "tui/journal/agent_names.h"
#include "tui/journal/view/json_escape.h"

namespace vesk_tui_journal {

using vesk_tui_core::Json;
using vesk_tui_core::JsonArena;

namespace {

// A document's containers hold handles: each object is finished before it is placed in another.
class Builder {
 public:
  explicit Builder(JsonArena& arena) : arena_(arena), object_(arena.object()) {}
  Builder& text(std::string_view key, std::string_view value) {
    object_.set(arena_, key, arena_.string(value));
    return *this;
  }
  // Left out when empty: an absent member, never an empty or null one.
  Builder& text_if(std::string_view key, std::string_view value) { return value.empty() ? *this : text(key, value); }
  Builder& count(std::string_view key, std::uint64_t value) {
    object_.set(arena_, key, Json::number(value));
    return *this;
  }
  Builder& value(std::string_view key, Json value) {
    object_.set(arena_, key, value);
    return *this;
  }
  Json done() const { return object_; }

 private:
  JsonArena& arena_;
  Json object_;
};

// The source the records carry where it is not the agent's name (claude, for claude-code).
std::string_view recorded_source(std::string_view source) {
  return agent_name(source) == source ? std::string_view() : source;
}

}  // namespace

std::string tree_json(const AgentTree& tree) {
  vesk_tui_core::JsonDocument document;
  JsonArena& arena = document.arena();
  Json nodes = arena.array();
  for (const NodeAt& at : display_order(tree)) {
    const AgentNode& node = tree.nodes[at.node];
    Json children = arena.array();
    for (std::size_t child : node.children) children.push_back(arena, arena.string(tree.nodes[child].agent_node_id));
    nodes.push_back(arena, Builder(arena)
                               .text("agent_node_id", node.agent_node_id)
                               .text_if("parent_agent_node_id", node.parent_agent_node_id)
                               .text_if("agent_relation", node.agent_relation)
                               .text_if("agent_identity_quality", node.agent_identity_quality)
                               .text_if("native_session_id", node.native_session_id)
                               .text_if("native_agent_id", node.native_agent_id)
                               .text_if("agent_name", node.agent_name)
                               .text_if("agent_type", node.agent_type)
                               .text("placement", placement_name(node.placement))
                               .count("depth", at.depth)
                               .value("children", children)
                               .count("events", node.events)
                               .count("reattributed_events", node.reattributed_events)
                               .text("first_sequence", std::to_string(node.first_sequence))
                               .text("last_sequence", std::to_string(node.last_sequence))
                               .text("last_kind", node.last_kind)
                               .text_if("last_recorded_at", node.last_recorded_at)
                               .text("state", state_name(node.state))
                               .text_if("state_tool", node.state_tool)
                               .done());
  }
  Json sessions = arena.array();
  for (const std::string& session : tree.sessions) sessions.push_back(arena, arena.string(session));
  // Agent texts reach a terminal: nothing in them may act on it.
  return escape_json_unprintable(vesk_tui_core::to_compact(Builder(arena)
                                       .text("agent_tree_id", tree.agent_tree_id)
                                       .text_if("agent", agent_name(tree.agent))
                                       .text_if("source", recorded_source(tree.agent))
                                       .text_if("machine", tree.origin)
                                       .value("sessions", sessions)
                                       .count("events", tree.events)
                                       .count("unplaced_events", tree.unplaced_events)
                                       .text("first_sequence", std::to_string(tree.first_sequence))
                                       .text("last_sequence", std::to_string(tree.last_sequence))
                                       .text_if("first_recorded_at", tree.first_recorded_at)
                                       .text_if("last_recorded_at", tree.last_recorded_at)
                                       .value("nodes", nodes)
                                       .done()));
}

}  // namespace vesk_tui_journal
