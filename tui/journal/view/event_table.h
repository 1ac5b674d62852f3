#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/journal/view/journal_line.h"
#include "tui/journal/view/short_ids.h"
#include "tui/journal/terminal.h"

namespace vesk_tui_journal {

// How the views show a recorded_at: "2026-12-15 09:30:00.123" for "2026-12-15T09:30:00.123Z";
// "-" when there is none.
std::string shown_time(std::string_view recorded_at);

// An id as the tables show it: its first 8 characters, or, for the prefixed topology ids
// ("agenttree_...", "agentnode_..."), the prefix and 8 digits. --session and --tree accept these.
std::string short_id(std::string_view id);

// A working directory as the table shows it: under `home` (when given) as "~/...", and cut to
// its last 40 characters after a "…" when longer.
std::string short_directory(std::string_view cwd, std::string_view home);

// The rows of show: time, sequence, agent (by its one name, claude-code for the source claude) and
// native event, kind, session, the agent the record counted on (`agent`, empty for a tree's root
// agent), tool, working directory; each column a row
// of one table (event_table.cc). Every text from a record is made terminal-safe. Columns are as
// wide as the rows given to fit(), and no wider than 32 characters but the last: a longer text is
// cut with "…".
class EventTable {
 public:
  EventTable(Palette palette, const char* home);

  // Session ids are shortened against `ids` (which must outlive the table) instead of to 8 characters.
  void shorten_against(const ShortIds* ids) { ids_ = ids; }
  // Adds a first column, MACHINE: the origin of each line (for a team database's lines).
  void show_machine() { with_machine_ = true; }
  // Widens the columns to hold `line`.
  void fit(const JournalLine& line, std::string_view agent = {});
  std::string header() const;
  std::string row(const JournalLine& line, std::string_view agent = {}) const;

 private:
  // Whether the table shows the column of `index` in its table.
  bool shows(std::size_t index) const;
  // The width of the column of `index`: its widest cell fitted, or its header.
  std::size_t width(std::size_t index) const;
  std::string_view kind_colour(std::string_view kind) const;

  Palette palette_;
  std::string home_;
  const ShortIds* ids_ = nullptr;
  bool with_machine_ = false;
  std::vector<std::size_t> widths_;  // the widest cell fitted, a column each
};

}  // namespace vesk_tui_journal
