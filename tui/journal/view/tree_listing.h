#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "tui/journal/terminal.h"
#include "tui/journal/view/agent_tree.h"
#include "tui/journal/view/journal_line.h"
#include "tui/journal/view/journal_view.h"
#include "tui/journal/view/record_filter.h"
#include "tui/journal/view/record_stream.h"

namespace vesk_tui_journal {

// How tree lists: which trees, in which form, named how.
struct TreeListingStyle {
  bool as_json = false;      // one JSON document per tree and line, else text for people
  bool active_only = false;  // --active: only trees that wait for the user or are at work
  Palette colours = palette(false);
  MachineNames machines = MachineNames::Never;
  std::string source_name;  // the journal or database, for "no agent trees in ..."
};

// What tree prints: the agent trees its records build, those that pass the filter, as text or
// JSON, again as records arrive.
class TreeListing {
 public:
  // `filter` must outlive the listing.
  TreeListing(const RecordFilter& filter, TreeListingStyle style) : filter_(filter), style_(std::move(style)) {}

  // Places the record on its tree, which then counts as changed.
  void add(JournalLine&& line);
  // Forgets every record: they come again from the journal's start.
  void start_over();

  const JournalIds& ids() const { return ids_; }
  // What add() gathers records into, for a source that can give them ready (read_trees).
  GatheredTrees gathered() { return {forest_, ids_}; }
  // Whether a tree changed or every record came again since the last listing().
  bool changed() const { return !changed_.empty() || restarted_; }
  // The text to print at `now_ms` (each line with its line feed): every tree that passes the
  // filter; but once printed, as JSON only those changed since, unless every record came again.
  std::string listing(std::int64_t now_ms);

 private:
  const RecordFilter& filter_;
  TreeListingStyle style_;
  AgentForest forest_;
  JournalIds ids_;
  std::set<std::string> changed_;  // tree_key of each tree changed since the last listing
  bool restarted_ = false;
  bool listed_ = false;
};

}  // namespace vesk_tui_journal
