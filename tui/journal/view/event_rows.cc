#include "tui/journal/view/event_rows.h"

#include <algorithm>

#include "tui/journal/view/agent_tree.h"

namespace vesk_tui_journal {

EventRows::EventRows(const RecordFilter& filter, std::optional<std::size_t> limit, RowsFor rows_for)
    : filter_(filter), limit_(limit), rows_for_(rows_for) {
  // Neither show's table nor its JSON needs every id: node ids never, tree ids only to check --tree.
  ids_.keep_all = false;
  ids_.keep_trees = !filter.trees.empty();
  ids_.keep_sessions = rows_for == RowsFor::Table || !filter.sessions.empty();
}

void EventRows::note_origin(const JournalLine& line) {
  if (!first_origin_) first_origin_ = line.origin;
  else if (*first_origin_ != line.origin) several_origins_ = true;
}

void EventRows::note_ids(const JournalLine& line) {
  ids_.add(line);
  if (record_matches(filter_, line)) note_origin(line);
}

std::optional<EventRow> EventRows::take(JournalLine&& line) {
  ids_.add(line);
  if (rows_for_ == RowsFor::Json) {
    if (!record_listed(filter_, line)) return std::nullopt;
    return EventRow{std::move(line), {}};
  }
  std::string agent = labels_.add(line);
  if (!record_listed(filter_, line)) return std::nullopt;
  // Read from the journal's end, a sub-agent's first record may be behind: its own calls still
  // name it.
  if (agent.empty()) agent = inside_agent_label(line);
  return EventRow{std::move(line), std::move(agent)};
}

void EventRows::keep(JournalLine&& line) {
  auto row = take(std::move(line));
  if (!row) return;
  kept_.push_back(std::move(*row));
  if (limit_ && kept_.size() > *limit_) kept_.pop_front();
}

bool EventRows::from_several_machines() const {
  return several_origins_ ||
         std::any_of(kept_.begin(), kept_.end(),
                     [&](const EventRow& row) { return row.line.origin != kept_.front().line.origin; });
}

}  // namespace vesk_tui_journal
