#include "tui/journal/view/tree_text.h"

#include <vector>

#include "tui-core/text.h"
#include "tui/journal/agent_names.h"
#include "tui/journal/view/event_table.h"

namespace vesk_tui_journal {

namespace {

using vesk_tui_core::escape_unprintable;

// Deeper levels than this are drawn at this indentation, so a crafted chain cannot blow up a line.
constexpr std::size_t MAX_DRAWN_DEPTH = 24;
constexpr std::size_t SESSIONS_SHOWN = 3;

std::string time_of_day(std::string_view recorded_at) {
  const std::string shown = shown_time(recorded_at);
  return shown.size() > 11 && shown[10] == ' ' ? shown.substr(11) : shown;
}

std::string count(std::uint64_t n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

std::string_view state_colour(AgentState state, const Palette& p) {
  switch (state) {
    case AgentState::Failed: return p.red;
    case AgentState::WaitingApproval:
    case AgentState::WaitingAnswer: return p.yellow;
    case AgentState::Working:
    case AgentState::InTool: return p.cyan;
    case AgentState::Idle: return p.green;
    default: return p.dim;
  }
}

std::string node_line(const AgentNode& node, const Palette& p, const ShortIds& ids) {
  std::string line = escape_unprintable(ids.shorten(node.agent_node_id));
  if (!node.agent_name.empty() || !node.agent_type.empty()) {
    line += "  " + std::string(p.bold);
    line += escape_unprintable(node.agent_name.empty() ? node.agent_type : node.agent_name);
    if (!node.agent_name.empty() && !node.agent_type.empty()) line += " (" + escape_unprintable(node.agent_type) + ")";
    line += p.reset;
  }
  if (!node.native_session_id.empty()) line += "  session " + escape_unprintable(ids.shorten(node.native_session_id));
  if (!node.native_agent_id.empty()) line += "  agent " + escape_unprintable(node.native_agent_id);
  line += "  " + std::string(p.dim) + escape_unprintable(node.agent_identity_quality.empty() ? "-" : node.agent_identity_quality) +
          "/" + escape_unprintable(node.agent_relation.empty() ? "-" : node.agent_relation) + std::string(p.reset);
  switch (node.placement) {
    case Placement::ParentMissing:
      line += "  parent " + escape_unprintable(ids.shorten(node.parent_agent_node_id)) + " not in the journal";
      break;
    case Placement::ParentUnknown: line += "  parent unknown"; break;
    case Placement::InCycle: line += "  its parents lead back to it"; break;
    default: break;
  }
  line += "  " + count(node.events, "event");
  if (node.reattributed_events != 0)
    line += " (" + std::to_string(node.reattributed_events) + " recorded on its parent's session)";
  line += "  last " + escape_unprintable(node.last_kind) + " at " + escape_unprintable(time_of_day(node.last_recorded_at));
  line += "  " + std::string(state_colour(node.state, p)) + escape_unprintable(state_phrase(node.state, node.state_tool)) +
          std::string(p.reset);
  return line;
}

std::string header_line(const AgentTree& tree, const Palette& p, const ShortIds& ids, bool with_machine) {
  std::string line = std::string(p.bold) + escape_unprintable(ids.shorten(tree.agent_tree_id)) + std::string(p.reset);
  if (with_machine) line += "  machine " + escape_unprintable(tree.origin.empty() ? "-" : tree.origin);
  line += "  " + escape_unprintable(tree.agent.empty() ? std::string_view("-") : agent_name(tree.agent));
  if (!tree.sessions.empty()) {
    line += tree.sessions.size() == 1 ? "  session " : "  sessions ";
    for (std::size_t i = 0; i < tree.sessions.size() && i < SESSIONS_SHOWN; ++i)
      line += (i == 0 ? "" : ", ") + escape_unprintable(ids.shorten(tree.sessions[i]));
    if (tree.sessions.size() > SESSIONS_SHOWN) line += " +" + std::to_string(tree.sessions.size() - SESSIONS_SHOWN);
  }
  line += "  " + count(tree.events, "event");
  if (tree.unplaced_events != 0) line += " (" + std::to_string(tree.unplaced_events) + " without an agent id)";
  if (!tree.first_recorded_at.empty()) {
    const std::string first = shown_time(escape_unprintable(tree.first_recorded_at));
    const std::string last = shown_time(escape_unprintable(tree.last_recorded_at));
    const bool same_day = first.substr(0, 10) == last.substr(0, 10);
    line += "  " + std::string(p.dim) + first + " .. " + (same_day ? time_of_day(tree.last_recorded_at) : last) +
            std::string(p.reset);
  }
  return line;
}

}  // namespace

std::string state_phrase(AgentState state, std::string_view tool) {
  const std::string on_tool = tool.empty() ? "" : " (" + std::string(tool) + ")";
  switch (state) {
    case AgentState::Working: return "working";
    case AgentState::InTool: return tool.empty() ? "in a tool" : "in tool " + std::string(tool);
    case AgentState::WaitingApproval: return "waiting for approval" + on_tool;
    case AgentState::WaitingAnswer: return "waiting for an answer" + on_tool;
    case AgentState::Idle: return "idle";
    case AgentState::Finished: return "finished";
    case AgentState::Failed: return "failed";
    case AgentState::Unknown: break;
  }
  return "state unknown";
}

std::string tree_text(const AgentTree& tree, const Palette& palette) { return tree_text(tree, palette, ShortIds()); }

std::string tree_text(const AgentTree& tree, const Palette& palette, const ShortIds& ids, bool with_machine) {
  std::string out = header_line(tree, palette, ids, with_machine) + "\n";
  struct Frame {
    std::size_t node;
    std::string lead;        // before this node's line
    std::string child_lead;  // before the branches of its children
    std::size_t depth;
  };
  std::vector<Frame> stack;
  auto push_tops = [&](const std::vector<std::size_t>& tops, std::string_view mark) {
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) stack.push_back({*it, std::string(mark), "  ", 0});
  };
  // Pushed in reverse so that roots come out first, then orphans, each in order.
  push_tops(tree.orphans, "? ");
  push_tops(tree.roots, "  ");
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    const AgentNode& node = tree.nodes[frame.node];
    out += frame.lead + node_line(node, palette, ids) + "\n";
    const auto& children = node.children;
    for (std::size_t k = children.size(); k-- > 0;) {
      const bool last = k + 1 == children.size();
      const bool deeper = frame.depth < MAX_DRAWN_DEPTH;
      stack.push_back({children[k], frame.child_lead + (last ? "\xE2\x94\x94\xE2\x94\x80 " : "\xE2\x94\x9C\xE2\x94\x80 "),
                       deeper ? frame.child_lead + (last ? "   " : "\xE2\x94\x82  ") : frame.child_lead,
                       frame.depth + 1});
    }
  }
  return out;
}

}  // namespace vesk_tui_journal
