#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "tui/journal/view/agent_tree.h"
#include "tui/journal/view/journal_line.h"
#include "tui/journal/view/journal_view.h"
#include "tui/journal/view/record_filter.h"

namespace vesk_tui_journal {

// A record as show prints it, and the agent it counted on (agent_label; empty for a tree's root).
struct EventRow {
  JournalLine line;
  std::string agent;
};

// The records show reads, each placed on its agent: every record taken, matching or not, places
// its agent and holds its ids (which short ids must differ from); those that match `filter`
// become rows.
class EventRows {
 public:
  // `filter` must outlive the rows.
  EventRows(const RecordFilter& filter, std::optional<std::size_t> limit) : filter_(filter), limit_(limit) {}

  // Places `line`; gives its row when it matches the filter.
  std::optional<EventRow> take(JournalLine&& line);
  // Takes `line` and keeps its row, dropping the oldest beyond the limit.
  void keep(JournalLine&& line);

  const std::deque<EventRow>& kept() const { return kept_; }
  const JournalIds& ids() const { return ids_; }
  // Whether the rows kept come from more than one machine.
  bool from_several_machines() const;

 private:
  const RecordFilter& filter_;
  std::optional<std::size_t> limit_;
  AgentForest forest_;
  JournalIds ids_;
  std::deque<EventRow> kept_;
};

}  // namespace vesk_tui_journal
