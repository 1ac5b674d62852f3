#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tui-core/error.h"
#include "tui/journal/arguments.h"
#include "tui/journal/view/journal_line.h"
#include "tui/journal/view/journal_tail.h"
#include "tui/journal/view/record_filter.h"

// What show and tree share: the journal they read, their filters, reading records, following.
namespace vesk_tui_journal {

// How often a followed journal is looked at.
inline constexpr std::chrono::milliseconds FOLLOW_INTERVAL{200};

// The journal named by --journal, else by $VESK_TUI_JOURNAL. Fails when neither names one.
vesk_tui_core::Result<std::string> journal_path(const ParsedOptions& options);

// The filter given by --agent, --kind, --session, --tree, --since and --until (those present).
vesk_tui_core::Result<RecordFilter> record_filter(const ParsedOptions& options, std::int64_t now_ms);

// Reads the lines appended since the last read and hands each record to `on_record`. A line that
// is not a record is reported on standard error with its line number, and skipped. When the file
// was cut shorter, says so, calls `on_start_over` and reads it again from its start. Fails when
// the file cannot be read.
vesk_tui_core::Status read_records(JournalTail& tail, const std::function<void(JournalLine&&)>& on_record,
                                   const std::function<void()>& on_start_over = {});

// The journal a view command reads, and the filter its options give.
struct JournalView {
  RecordFilter filter;
  JournalTail tail;
};

// Opens the journal and reads the filter that `options` give. On failure prints why (after
// "COMMAND: " for a usage error), gives nothing and sets `exit_status` to the status to end with.
std::optional<JournalView> open_journal_view(const ParsedOptions& options, std::string_view command,
                                             int& exit_status);

// Follows the journal for ever: every FOLLOW_INTERVAL reads what was appended as read_records
// does, then calls `after_read`. Returns only when the file cannot be read, with EXIT_FAILED.
int follow_journal(JournalTail& tail, const std::function<void(JournalLine&&)>& on_record,
                   const std::function<void()>& on_start_over, const std::function<void()>& after_read);

// The current time in ms since the Unix epoch.
std::int64_t now_ms();

}  // namespace vesk_tui_journal
