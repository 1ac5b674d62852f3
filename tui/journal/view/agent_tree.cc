#include "tui/journal/view/agent_tree.h"

#include <algorithm>

#include "tui-core/agent_hooks/classify.h"
#include "tui-core/agent_hooks/redact.h"
#include "tui/journal/agent_names.h"
#include "tui/journal/view/event_table.h"
#include "tui/journal/view/wait_rules.h"
#include "tui/usage/usage_record.h"

namespace vesk_tui_journal {

namespace {

using vesk_tui_core::agent_hooks::classify_agent_hook_event;
using vesk_tui_core::agent_hooks::fold_ascii_alnum;
using vesk_tui_core::agent_hooks::is_child_event;

struct KindState {
  std::string_view kind;
  AgentState state;
};

// The kinds that settle a state by themselves. "agent.state.changed" and "agent.error.reported"
// depend on the tool, see read_state; any other kind defers to the event before it.
constexpr KindState STATE_BY_KIND[] = {
    {"agent.session.ended", AgentState::Finished},
    {"agent.child.completed", AgentState::Finished},
    {"agent.child.failed", AgentState::Failed},
    {"agent.turn.completed", AgentState::Idle},
    {"agent.session.started", AgentState::Idle},
    {"agent.approval.requested", AgentState::WaitingApproval},
    {"agent.question.requested", AgentState::WaitingAnswer},
    {"agent.plan_review.requested", AgentState::WaitingAnswer},
    {"agent.turn.started", AgentState::Working},
    {"agent.child.spawned", AgentState::Working},
};

constexpr std::string_view STATE_NAMES[] = {"unknown", "working",  "in_tool",  "waiting_approval",
                                            "waiting_answer", "idle", "finished", "failed"};
constexpr std::string_view PLACEMENT_NAMES[] = {"root", "child", "parent_missing", "parent_unknown", "in_cycle"};

struct RelationStrength {
  std::string_view relation;
  int strength;
};
constexpr RelationStrength RELATION_STRENGTHS[] = {{"explicit", 3}, {"provider_root", 2}, {"root", 1}};

// Agents name the moment after a tool ran PostToolUse, AfterTool, afterShellExecution or
// tool.execute.after; the moment before it, anything else.
bool tool_has_finished(std::string_view native_event) {
  const std::string folded = fold_ascii_alnum(native_event);
  const std::string_view f = folded;
  return f.starts_with("post") || f.starts_with("after") || f.ends_with("after");
}

bool starts_with_id(std::string_view id, std::string_view wanted) {
  return !id.empty() && id.substr(0, wanted.size()) == wanted;
}

template <typename Pred>
bool any_of_or_none(const std::vector<std::string>& values, Pred pred) {
  return values.empty() || std::any_of(values.begin(), values.end(), pred);
}

void note_native_ids(AgentNode& node, const JournalLine& line, std::string_view quality) {
  const IdentitySaid said = identity_said(line, quality);
  if (node.native_session_id.empty()) node.native_session_id = said.native_session_id;
  if (node.native_agent_id.empty()) node.native_agent_id = said.native_agent_id;
  if (!said.agent_name.empty()) node.agent_name = said.agent_name;
  if (!said.agent_type.empty()) node.agent_type = said.agent_type;
}

}  // namespace

int relation_strength(std::string_view relation) {
  for (const auto& r : RELATION_STRENGTHS)
    if (r.relation == relation) return r.strength;
  return 0;
}

IdentitySaid identity_said(const JournalLine& line, std::string_view quality) {
  IdentitySaid said;
  if (quality == "session") {
    said.native_session_id = line.field("agent_session_id");
    return said;
  }
  if (quality == "native") {
    const bool child = is_child_event(fold_ascii_alnum(line.native_event));
    said.native_agent_id = child && !line.field("native_child_agent_id").empty() ? line.field("native_child_agent_id")
                                                                                 : line.field("native_agent_id");
  } else if (quality == "native_root") {
    said.native_agent_id = line.field("native_root_agent_id");
  } else if (quality == "name_fallback") {
    said.native_agent_id = line.field("agent_name");
  } else {
    return said;
  }
  // A record identified by its session may come from inside a sub-agent and carry that one's name
  // and type, so names are only taken from records that identified the node by its own id.
  said.agent_name = line.field("agent_name");
  said.agent_type = line.field("agent_type");
  return said;
}

std::string_view sub_agent_named_inside(const JournalLine& line) {
  // Only a record identified by its session can have been placed on another agent's node; a child
  // event names the child it concerns, which is its node already.
  const std::string_view quality = line.field("agent_identity_quality");
  if (quality != "session" && quality != "session_root") return {};
  const std::string_view native = line.field("native_agent_id");
  if (native.empty() || native == line.field("native_root_agent_id")) return {};
  if (is_child_event(fold_ascii_alnum(line.native_event))) return {};
  return native;
}

std::string_view state_name(AgentState state) { return STATE_NAMES[static_cast<int>(state)]; }

std::string_view placement_name(Placement placement) { return PLACEMENT_NAMES[static_cast<int>(placement)]; }

namespace {

// The tool a dialog that names none concerns: the one its agent was about to run, when the newest
// tool event before it (index `before`) is a before-tool or permission event.
std::string tool_before(std::span<const RecentEvent> newest_last, std::size_t before) {
  for (std::size_t i = before; i-- > 0;) {
    const RecentEvent& e = newest_last[i];
    if (e.tool_name.empty()) continue;
    return tool_has_finished(e.native_event) ? std::string() : e.tool_name;
  }
  return "";
}

// The kind by which the state is read: the hook's, except for a question the tool rule made of a
// tool that is not the agent's own question tool about to run (an MCP server's ask_user_question,
// an after-tool event): that one is read as the event would be without its tool.
std::string_view kind_for_state(const RecentEvent& e, std::string_view folded_event) {
  if (e.kind != "agent.question.requested" || e.tool_name.empty()) return e.kind;
  const std::string_view untooled = classify_agent_hook_event(e.agent, folded_event, vesk_tui_core::Json());
  if (untooled == e.kind) return e.kind;  // a question event of its own
  const bool before_tool = untooled == "agent.approval.requested" ||
                           (untooled == "agent.state.changed" && !tool_has_finished(e.native_event));
  return before_tool && is_own_question_tool(e.agent, e.tool_name) ? e.kind : untooled;
}

}  // namespace

StateReading read_state_of(std::span<const RecentEvent> newest_last) {
  for (std::size_t i = newest_last.size(); i-- > 0;) {
    const RecentEvent& e = newest_last[i];
    const std::string folded = fold_ascii_alnum(e.native_event);
    switch (wait_signal(e.agent, folded, e.detail)) {
      case WaitSignal::Ignored: continue;
      case WaitSignal::StartsApproval:
        return {AgentState::WaitingApproval, e.tool_name.empty() ? tool_before(newest_last, i) : e.tool_name, i};
      case WaitSignal::StartsQuestion: return {AgentState::WaitingAnswer, e.tool_name, i};
      case WaitSignal::EndsWorking:
      case WaitSignal::SaysWorking: return {AgentState::Working, "", i};
      case WaitSignal::EndsIdle:
      case WaitSignal::SaysIdle: return {AgentState::Idle, "", i};
      case WaitSignal::None: break;
    }
    const std::string_view kind = kind_for_state(e, folded);
    if (kind == "agent.state.changed") {
      if (e.tool_name.empty()) continue;
      if (tool_has_finished(e.native_event)) return {AgentState::Working, "", i};
      return {AgentState::InTool, e.tool_name, i};
    }
    // A failed tool is reported as an error too, and the agent goes on after it.
    if (kind == "agent.error.reported")
      return {e.tool_name.empty() ? AgentState::Failed : AgentState::Working, "", i};
    for (const KindState& rule : STATE_BY_KIND) {
      if (rule.kind != kind) continue;
      return {rule.state, is_waiting(rule.state) ? e.tool_name : std::string(), i};
    }
  }
  return {};
}

std::pair<AgentState, std::string> read_state(std::span<const RecentEvent> newest_last) {
  StateReading reading = read_state_of(newest_last);
  return {reading.state, std::move(reading.tool)};
}

bool is_waiting(AgentState state) {
  return state == AgentState::WaitingApproval || state == AgentState::WaitingAnswer;
}

bool is_active(const AgentTree& tree, std::int64_t now_ms) {
  if (needs_you(tree)) return true;
  const std::vector<std::size_t>& tops = tree.roots.empty() ? tree.orphans : tree.roots;
  const bool finished = !tops.empty() && std::all_of(tops.begin(), tops.end(), [&](std::size_t i) {
    return tree.nodes[i].state == AgentState::Finished || tree.nodes[i].state == AgentState::Failed;
  });
  if (finished) return false;
  return tree.last_recorded_ms && now_ms - *tree.last_recorded_ms < IDLE_HIDDEN_AFTER_MS;
}

std::string agent_label(const AgentNode& node) {
  if (node.agent_relation == "root") return "";
  if (!node.agent_name.empty()) return node.agent_name;
  if (!node.agent_type.empty()) return node.agent_type;
  if (!node.native_agent_id.empty()) return short_id(node.native_agent_id);
  if (!node.native_session_id.empty()) return short_id(node.native_session_id);
  return short_id(node.agent_node_id);
}

std::string inside_agent_label(const JournalLine& line) {
  const std::string_view native = sub_agent_named_inside(line);
  if (native.empty()) return "";
  return line.field("agent_type").empty() ? short_id(native) : std::string(line.field("agent_type"));
}

bool needs_you(const AgentTree& tree) {
  return std::any_of(tree.nodes.begin(), tree.nodes.end(), [](const AgentNode& n) { return is_waiting(n.state); });
}

bool tree_matches(const RecordFilter& filter, const AgentTree& tree) {
  if (!any_of_or_none(filter.agents, [&](const std::string& a) { return same_agent(tree.agent, a); })) return false;
  if (!any_of_or_none(filter.trees, [&](const std::string& t) { return starts_with_id(tree.agent_tree_id, t); }))
    return false;
  return any_of_or_none(filter.sessions, [&](const std::string& s) {
    return std::any_of(tree.sessions.begin(), tree.sessions.end(),
                       [&](const std::string& id) { return starts_with_id(id, s); });
  });
}

std::vector<NodeAt> display_order(const AgentTree& tree) {
  std::vector<NodeAt> order;
  order.reserve(tree.nodes.size());
  // Iterative, since a crafted journal can chain nodes deeper than the stack would allow.
  std::vector<NodeAt> stack;
  for (const auto* tops : {&tree.roots, &tree.orphans}) {
    for (std::size_t top : *tops) {
      stack.push_back({top, 0});
      while (!stack.empty()) {
        const NodeAt at = stack.back();
        stack.pop_back();
        order.push_back(at);
        const auto& children = tree.nodes[at.node].children;
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, at.depth + 1});
      }
    }
  }
  return order;
}

std::string tree_key(std::string_view origin, std::string_view agent_tree_id) {
  // A database's text never holds a NUL, so no origin and id can make another pair's key.
  if (origin.empty()) return std::string(agent_tree_id);
  std::string key(origin);
  key += '\0';
  key += agent_tree_id;
  return key;
}

std::string tree_key(const JournalLine& line) { return tree_key(line.origin, line.field("agent_tree_id")); }

const AgentNode* AgentForest::add(const JournalLine& line) {
  // The server's usage records are no agent's events: they count on no node and in no tree.
  if (line.kind == vesk_usage::USAGE_RECORD_KIND) return nullptr;
  const std::string_view tree_id = line.field("agent_tree_id");
  if (tree_id.empty()) {
    ++outside_;
    return nullptr;
  }
  const std::string key = tree_key(line.origin, tree_id);
  auto found = tree_index_.find(key);
  if (found == tree_index_.end()) {
    found = tree_index_.emplace(key, trees_.size()).first;
    TreeRecord& created = trees_.emplace_back();
    created.tree.agent_tree_id = tree_id;
    created.tree.origin = line.origin;
    created.tree.agent = line.agent;
    created.tree.first_sequence = line.sequence;
    created.tree.first_recorded_at = line.recorded_at;
  }
  TreeRecord& t = trees_[found->second];
  ++t.tree.events;
  t.tree.last_sequence = line.sequence;
  if (!line.recorded_at.empty()) {
    t.tree.last_recorded_at = line.recorded_at;
    t.tree.last_recorded_ms = line.recorded_at_ms;
  }
  if (t.tree.first_recorded_at.empty()) t.tree.first_recorded_at = line.recorded_at;
  for (std::string_view key : {"agent_session_id", "root_agent_session_id", "parent_agent_session_id"}) {
    const std::string_view session = line.field(key);
    if (!session.empty() && t.sessions.emplace(session).second) t.tree.sessions.emplace_back(session);
  }

  const std::string_view node_id = line.field("agent_node_id");
  if (node_id.empty()) {
    ++t.tree.unplaced_events;
    return nullptr;
  }
  const std::string_view quality = line.field("agent_identity_quality");
  if (NodeRecord* inside = node_named_inside(t, line, node_id)) {
    ++inside->node.reattributed_events;
    note_event(*inside, line);
    if (inside->node.agent_type.empty()) inside->node.agent_type = line.field("agent_type");
    return &inside->node;
  }
  auto node_found = t.node_index.find(node_id);
  if (node_found == t.node_index.end()) {
    node_found = t.node_index.emplace(std::string(node_id), t.nodes.size()).first;
    NodeRecord& created = t.nodes.emplace_back();
    created.node.agent_node_id = node_id;
    created.node.first_sequence = line.sequence;
  }
  NodeRecord& n = t.nodes[node_found->second];
  AgentNode& node = n.node;
  if (!quality.empty()) node.agent_identity_quality = quality;
  note_native_ids(node, line, quality);
  if (quality == "native" && !node.native_agent_id.empty())
    t.by_native_agent.emplace(node.native_agent_id, node_found->second);
  const std::string_view relation = line.field("agent_relation");
  const int strength = relation_strength(relation);
  if (strength >= n.relation_strength) {
    n.relation_strength = strength;
    node.agent_relation = relation;
    node.parent_agent_node_id = line.field("parent_agent_node_id");
  }
  note_event(n, line);
  return &node;
}

AgentForest::NodeRecord* AgentForest::node_named_inside(TreeRecord& t, const JournalLine& line,
                                                        std::string_view node_id) {
  const std::string_view native = sub_agent_named_inside(line);
  if (native.empty()) return nullptr;
  auto found = t.by_native_agent.find(native);
  if (found == t.by_native_agent.end()) return nullptr;
  NodeRecord& inside = t.nodes[found->second];
  return inside.node.agent_node_id == node_id ? nullptr : &inside;
}

void AgentForest::note_event(NodeRecord& n, const JournalLine& line) {
  AgentNode& node = n.node;
  ++node.events;
  node.last_sequence = line.sequence;
  node.last_kind = line.kind;
  node.last_recorded_at = line.recorded_at;
  if (!line.field("cwd").empty()) node.cwd = line.field("cwd");
  n.recent.push_back(RecentEvent{line.kind, std::string(line.field("tool_name")), line.native_event, line.sequence,
                                 line.recorded_at, line.recorded_at_ms, line.agent,
                                 line.notification_type.empty() ? line.status_type : line.notification_type});
  if (n.recent.size() > RECENT_EVENTS) n.recent.erase(n.recent.begin());
}

std::vector<AgentTree> AgentForest::trees() const {
  std::vector<AgentTree> out;
  out.reserve(trees_.size());
  for (std::size_t i = 0; i < trees_.size(); ++i) out.push_back(tree_at(i));
  return out;
}

std::optional<std::size_t> AgentForest::tree_index(std::string_view key) const {
  auto found = tree_index_.find(key);
  if (found == tree_index_.end()) return std::nullopt;
  return found->second;
}

AgentTree AgentForest::tree_at(std::size_t index) const {
  const TreeRecord& t = trees_[index];
  AgentTree out = t.tree;
  {
    AgentTree& tree = out;
    tree.nodes.reserve(t.nodes.size());
    for (const NodeRecord& n : t.nodes) {
      AgentNode& node = tree.nodes.emplace_back(n.node);
      StateReading reading = read_state_of(n.recent);
      node.state = reading.state;
      node.state_tool = std::move(reading.tool);
      if (reading.decided_by) {
        node.state_sequence = n.recent[*reading.decided_by].sequence;
        node.state_since = n.recent[*reading.decided_by].recorded_at;
        node.state_kind = n.recent[*reading.decided_by].kind;
        node.state_since_ms = n.recent[*reading.decided_by].recorded_at_ms;
      }
    }
    std::vector<std::size_t> parent_of(tree.nodes.size(), SIZE_MAX);
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
      AgentNode& node = tree.nodes[i];
      if (!node.parent_agent_node_id.empty()) {
        auto parent = t.node_index.find(node.parent_agent_node_id);
        if (parent == t.node_index.end()) {
          node.placement = Placement::ParentMissing;
          tree.orphans.push_back(i);
        } else {
          node.placement = Placement::Child;
          parent_of[i] = parent->second;
          tree.nodes[parent->second].children.push_back(i);
        }
      } else if (node.agent_relation == "root") {
        node.placement = Placement::Root;
        tree.roots.push_back(i);
      } else {
        node.placement = Placement::ParentUnknown;
        tree.orphans.push_back(i);
      }
    }
    // Parents that lead back to their child reach no root: each such loop is cut at its oldest node.
    std::vector<bool> reached(tree.nodes.size(), false);
    auto reach_from = [&](std::size_t top) {
      std::vector<std::size_t> stack{top};
      while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        if (reached[i]) continue;
        reached[i] = true;
        for (std::size_t child : tree.nodes[i].children) stack.push_back(child);
      }
    };
    for (std::size_t top : tree.roots) reach_from(top);
    for (std::size_t top : tree.orphans) reach_from(top);
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
      if (reached[i]) continue;
      auto& siblings = tree.nodes[parent_of[i]].children;
      siblings.erase(std::find(siblings.begin(), siblings.end(), i));
      tree.nodes[i].placement = Placement::InCycle;
      tree.orphans.push_back(i);
      reach_from(i);
    }
  }
  return out;
}

}  // namespace vesk_tui_journal
