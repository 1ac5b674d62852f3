#include "tui/journal/view/tree_listing.h"

#include <algorithm>
#include <vector>

#include "tui/journal/view/tree_json.h"
#include "tui/journal/view/tree_text.h"

namespace vesk_tui_journal {

namespace {

// True when `tree` had an event at or after `since_ms` (when given).
bool recent_enough(const AgentTree& tree, const std::optional<std::int64_t>& since_ms) {
  return !since_ms || (tree.last_recorded_ms && *tree.last_recorded_ms >= *since_ms);
}

}  // namespace

void TreeListing::add(JournalLine&& line) {
  if (!line.field("agent_tree_id").empty()) changed_.emplace(tree_key(line));
  ids_.add(line);
  forest_.add(line);
}

void TreeListing::start_over() {
  forest_ = AgentForest();
  ids_ = JournalIds();
  restarted_ = true;
}

std::string TreeListing::listing(std::int64_t now_ms) {
  const bool only_changed = style_.as_json && listed_ && !restarted_;
  const bool filtered = !filter_.agents.empty() || !filter_.sessions.empty() || !filter_.trees.empty() ||
                        filter_.since_ms.has_value() || style_.active_only;
  std::vector<AgentTree> listed;
  for (AgentTree& tree : forest_.trees()) {
    if (!tree_matches(filter_, tree) || !recent_enough(tree, filter_.since_ms)) continue;
    if (style_.active_only && !is_active(tree, now_ms)) continue;
    listed.push_back(std::move(tree));
  }
  // Trees of more than one machine, or that may come from several, say which is theirs.
  const bool with_machine =
      names_machines(style_.machines, std::any_of(listed.begin(), listed.end(), [&](const AgentTree& tree) {
                       return tree.origin != listed.front().origin;
                     }));
  std::string out;
  std::size_t shown = 0;
  for (const AgentTree& tree : listed) {
    ++shown;
    if (style_.as_json) {
      if (!only_changed || changed_.count(tree_key(tree.origin, tree.agent_tree_id)) != 0)
        out += tree_json(tree) + "\n";
    } else {
      if (shown > 1) out += '\n';
      out += tree_text(tree, style_.colours, ids_.all, with_machine);
    }
  }
  if (!style_.as_json && shown == 0) out += "no agent trees in " + style_.source_name + "\n";
  if (!style_.as_json && !filtered && forest_.records_outside_trees() != 0)
    out += '\n' + std::to_string(forest_.records_outside_trees()) +
           " events belong to no agent tree (nothing in them anchors one)\n";
  changed_.clear();
  restarted_ = false;
  listed_ = true;
  return out;
}

}  // namespace vesk_tui_journal
