#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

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

// The rows of show: time, sequence, agent source/native event, kind, session, the agent the record
// counted on (`agent`, empty for a tree's root agent), tool, working directory. Every text from a
// record is made terminal-safe. Columns are as wide as the rows given to fit(), and no wider
// than 32 characters but the last: a longer text is cut with "…".
class EventTable {
 public:
  EventTable(Palette palette, const char* home) : palette_(palette), home_(home == nullptr ? "" : home) {}

  // Session ids are shortened against `ids` (which must outlive the table) instead of to 8 characters.
  void shorten_against(const ShortIds* ids) { ids_ = ids; }
  // Adds a first column, MACHINE: the origin of each line (for a team database's lines).
  void show_machine() { with_machine_ = true; }
  // Widens the columns to hold `line`.
  void fit(const JournalLine& line, std::string_view agent = {});
  std::string header() const;
  std::string row(const JournalLine& line, std::string_view agent = {}) const;

 private:
  // MACHINE, then the columns every table has.
  static constexpr std::size_t COLUMNS = 9;
  // The cells of a row: its texts, each but the last cut to the widest a column may be.
  std::array<std::string, COLUMNS> cells(const JournalLine& line, std::string_view agent) const;
  std::array<std::string, COLUMNS> texts(const JournalLine& line, std::string_view agent) const;
  std::string_view kind_colour(std::string_view kind) const;

  Palette palette_;
  std::string home_;
  const ShortIds* ids_ = nullptr;
  bool with_machine_ = false;
  std::array<std::size_t, COLUMNS> widths_{};
};

}  // namespace vesk_tui_journal
