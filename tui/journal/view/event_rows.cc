#include "tui/journal/view/event_rows.h"

#include <algorithm>

namespace vesk_tui_journal {

std::optional<EventRow> EventRows::take(JournalLine&& line) {
  ids_.add(line);
  const AgentNode* node = forest_.add(line);
  if (!record_listed(filter_, line)) return std::nullopt;
  std::string agent = node == nullptr ? std::string() : agent_label(*node);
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
  return std::any_of(kept_.begin(), kept_.end(),
                     [&](const EventRow& row) { return row.line.origin != kept_.front().line.origin; });
}

}  // namespace vesk_tui_journal
