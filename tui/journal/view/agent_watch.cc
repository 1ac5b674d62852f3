/*
 * Tracks which agents are waiting for a person and reports the waits that are new. Journal lines
 * go into a forest while the keys of the trees they touch are collected; refresh() then copies
 * just those trees and rebuilds the sorted wait list from all copies. new_waits() compares that
 * list with the one from its previous call, so it sees added lines only after a refresh().
 */
#include "tui/journal/view/agent_watch.h"

#include <algorithm>

#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"
#include "tui/journal/agent_names.h"

namespace vesk_tui_journal {

namespace {

struct WaitWhat {
  std::string_view kind;
  std::string_view what;
};
constexpr WaitWhat WAIT_WHATS[] = {
    {"agent.approval.requested", "approval"},
    {"agent.question.requested", "an answer"},
    {"agent.plan_review.requested", "a plan review"},
};

// The event kind decides the wording; for a kind outside the table the state decides, so a waiting
// approval still reads "approval" and any other state "an answer".
std::string_view wait_what(const AgentNode& node) {
  for (const WaitWhat& w : WAIT_WHATS)
    if (w.kind == node.state_kind) return w.what;
  return node.state == AgentState::WaitingApproval ? "approval" : "an answer";
}

}  // namespace

std::string Wait::what_text() const { return tool.empty() ? what : what + " for " + tool; }

std::vector<Wait> tree_waits(const AgentTree& tree) {
  std::vector<Wait> waits;
  // First non-empty folder among the roots, used for waiting nodes that have no folder of their
  // own.
  std::string main_folder;
  for (std::size_t top : tree.roots)
    if (main_folder.empty()) main_folder = tree.nodes[top].cwd;
  for (const AgentNode& node : tree.nodes) {
    if (!is_waiting(node.state)) continue;
    Wait& w = waits.emplace_back();
    w.agent = agent_name(tree.agent);
    w.machine = tree.origin;
    w.folder = node.cwd.empty() ? main_folder : node.cwd;
    w.sub_agent = agent_label(node);
    w.what = wait_what(node);
    // A question or a plan names its tool only to say what it is.
    if (node.state == AgentState::WaitingApproval) w.tool = node.state_tool;
    w.session = tree.sessions.empty() ? std::string() : tree.sessions.front();
    w.agent_node_id = node.agent_node_id;
    w.agent_tree_id = tree.agent_tree_id;
    w.sequence = node.state_sequence;
    w.since_ms = node.state_since_ms;
  }
  return waits;
}

namespace {

std::vector<Wait> all_waits(const std::vector<AgentTree>& trees_) {
  std::vector<Wait> all;
  for (const AgentTree& tree : trees_) {
    std::vector<Wait> waits = tree_waits(tree);
    std::move(waits.begin(), waits.end(), std::back_inserter(all));
  }
  std::stable_sort(all.begin(), all.end(), [](const Wait& a, const Wait& b) {
    // Oldest wait first. A wait with no start time counts as INT64_MAX and goes last, and the
    // stable sort keeps ties in tree order.
    return a.since_ms.value_or(INT64_MAX) < b.since_ms.value_or(INT64_MAX);
  });
  return all;
}

}  // namespace

void AgentWatch::add(const JournalLine& line) {
  forest_.add(line);
  if (!line.field("agent_tree_id").empty()) changed_.emplace(tree_key(line));
}

void AgentWatch::clear() {
  forest_ = AgentForest();
  trees_.clear();
  waits_.clear();
  changed_.clear();
  // With primed_ off, the next new_waits() reports nothing and replaces the old seen set.
  primed_ = false;
}

bool AgentWatch::refresh() {
  if (changed_.empty()) return false;
  for (const std::string& id : changed_) {
    const auto index = forest_.tree_index(id);
    if (!index) continue;
    // trees_ uses the forest's indexes, so it may have to grow by several slots at once.
    if (*index >= trees_.size()) trees_.resize(*index + 1);
    trees_[*index] = forest_.tree_at(*index);
  }
  changed_.clear();
  waits_ = all_waits(trees_);
  // True means that changed trees were processed; the waits themselves may be the same as before.
  return true;
}


std::vector<Wait> AgentWatch::new_waits() {
  std::vector<Wait> fresh;
  std::set<std::pair<std::string, std::uint64_t>> now;
  for (const Wait& w : waits_) {
    // The sequence is part of the key, so a node that waits again on a later event counts as new.
    auto key = std::make_pair(tree_key(w.machine, w.agent_node_id), w.sequence);
    // The first call only records the current waits, so those already open at the start are not
    // announced.
    if (primed_ && seen_waits_.count(key) == 0) fresh.push_back(w);
    now.insert(std::move(key));
  }
  // A wait that ended cannot begin again with the same event, so only current ones are kept.
  seen_waits_ = std::move(now);
  primed_ = true;
  std::sort(fresh.begin(), fresh.end(), [](const Wait& a, const Wait& b) { return a.sequence < b.sequence; });
  return fresh;
}

std::string wait_json(const Wait& w) {
  vesk_tui_core::JsonDocument document;
  vesk_tui_core::JsonArena& arena = document.arena();
  vesk_tui_core::Json object = arena.object();
  auto text = [&](std::string_view key, std::string_view value) {
    // Empty values leave their key out of the object.
    if (!value.empty()) object.set(arena, key, arena.string(value));
  };
  text("agent", w.agent);
  text("machine", w.machine);
  text("what", w.what);
  text("tool", w.tool);
  text("folder", w.folder);
  text("session", w.session);
  text("sub_agent", w.sub_agent);
  text("node", w.agent_node_id);
  text("tree", w.agent_tree_id);
  // Written as a string, which keeps all 64 bits for readers that hold numbers as doubles.
  text("sequence", std::to_string(w.sequence));
  return vesk_tui_core::to_compact(object);
}

std::string elapsed_text(std::int64_t ms) {
  // Negative times become 0 and part seconds are dropped: 65000 gives "1:05", 3725000 gives
  // "1:02:05".
  const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
  auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + ":" + two(s % 60);
  return std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60);
}

}  // namespace vesk_tui_journal
