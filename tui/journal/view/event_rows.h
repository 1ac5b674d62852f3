#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "tui/journal/view/agent_labels.h"
#include "tui/journal/view/journal_line.h"
#include "tui/journal/view/journal_view.h"
#include "tui/journal/view/record_filter.h"

namespace vesk_tui_journal {

// A record as show prints it, and the agent it counted on (agent_label; empty for a tree's root).
struct EventRow {
  JournalLine line;
  std::string agent;
};

// What show's rows need beside the records: a table names each row's agent and shortens its
// session against every session read; JSON lines need neither, only the ids that --session and
// --tree beginnings are checked against.
enum class RowsFor { Table, Json };

// The records show reads, each placed on its agent: every record taken, matching or not, places
// its agent and holds its ids (which short ids must differ from); those that match `filter`
// become rows.
class EventRows {
 public:
  // `filter` must outlive the rows.
  EventRows(const RecordFilter& filter, std::optional<std::size_t> limit, RowsFor rows_for = RowsFor::Table);

  // Holds the ids of `line`, and notes its machine when it matches: a first pass over the records
  // take() will get, so that a row printed at once shortens against them all.
  void note_ids(const JournalLine& line);
  // Places `line`; gives its row when it matches the filter.
  std::optional<EventRow> take(JournalLine&& line);
  // Takes `line` and keeps its row, dropping the oldest beyond the limit.
  void keep(JournalLine&& line);

  const std::deque<EventRow>& kept() const { return kept_; }
  const JournalIds& ids() const { return ids_; }
  // Whether the rows kept, or the matching records given to note_ids, come from more than one machine.
  bool from_several_machines() const;

 private:
  void note_origin(const JournalLine& line);

  const RecordFilter& filter_;
  std::optional<std::size_t> limit_;
  RowsFor rows_for_;
  AgentLabels labels_;
  JournalIds ids_;
  std::deque<EventRow> kept_;
  std::optional<std::string> first_origin_;  // of the first matching record noted
  bool several_origins_ = false;
};

}  // namespace vesk_tui_journal
