#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tui-core/error.h"
#include "tui/journal/command.h"
#include "tui/journal/environment.h"
#include "tui/journal/view/journal_line.h"
#include "tui/journal/view/journal_tail.h"
#include "tui/journal/view/record_filter.h"
#include "tui/journal/view/short_ids.h"

// What show and tree share: the journal they read, their filters, reading records, following.
namespace vesk_tui_journal {

// How often a followed journal is looked at.
inline constexpr std::chrono::milliseconds FOLLOW_INTERVAL{200};

// The journal named by --journal, else by $VESK_TUI_JOURNAL. Fails when neither names one.
vesk_tui_core::Result<std::string> journal_path(const ParsedOptions& options, const Environment& env);

// The filter given by --agent, --kind, --session, --tree, --since and --until (those present).
vesk_tui_core::Result<RecordFilter> record_filter(const ParsedOptions& options, std::int64_t now_ms);

// Where the view's notes go, one line each: a line that is not a record, a file cut shorter.
using NoteSink = std::function<void(const std::string&)>;

// Reads the lines appended since the last read and hands each record to `on_record`. A line that
// is not a record is noted with its line number, and skipped. When the file was cut shorter,
// notes it, calls `on_start_over` and reads it again from its start. Fails when the file cannot
// be read.
vesk_tui_core::Status read_records(JournalTail& tail, const NoteSink& note,
                                   const std::function<void(JournalLine&&)>& on_record,
                                   const std::function<void()>& on_start_over = {});

// The journal a view command reads, and the filter its options give.
struct JournalView {
  RecordFilter filter;
  JournalTail tail;
  // The files left out as `tail` was opened (JournalTail::open): another tail opened alike reads
  // the same records.
  std::optional<std::int64_t> files_since_ms = {};
  std::optional<std::int64_t> files_until_ms = {};
};

// Whether a view needs the records before --since (a tree that was active since then shows its
// whole history) or can leave out rotated files written only before it (a table of events), and,
// when it does not follow, the files that begin after --until.
enum class EarlierRecords { Needed, SkippedBeforeSince };

// Opens the journal and reads the filter that `options` give. Fails with EXIT_USAGE (after
// "COMMAND: ") when they name no journal or a filter is wrong, with EXIT_FAILED when the journal
// cannot be opened.
CommandResult<JournalView> open_journal_view(const ParsedOptions& options, std::string_view command,
                                             const Environment& env,
                                             EarlierRecords earlier = EarlierRecords::Needed);

// Makes `view` begin where --since (its filter's since_ms) and --limit N (the last N records
// that match) want it to, rather than read the whole journal: the journal is bisected on the
// records' times, and read backwards, then its rotated files newest first, until N records match.
// Fails when a file cannot be read.
vesk_tui_core::Status start_view_at_end(JournalView& view, std::optional<std::size_t> limit);

// Follows the journal for ever: every FOLLOW_INTERVAL (slept through `env`) reads what was
// appended as read_records does, then calls `after_read`. Returns only when the file cannot be
// read, with why (EXIT_FAILED).
CommandError follow_journal(JournalTail& tail, Environment& env, const NoteSink& note,
                            const std::function<void(JournalLine&&)>& on_record,
                            const std::function<void()>& on_start_over, const std::function<void()>& after_read);

// The ids a journal holds, for short forms that differ and for --session and --tree beginnings
// that must name one id.
struct JournalIds {
  ShortIds sessions;  // agent_session_id, root_agent_session_id, parent_agent_session_id
  ShortIds trees;     // agent_tree_id
  ShortIds all;       // both, and the node ids
  // Which of the three add() fills: a view that never uses one spares its memory.
  bool keep_sessions = true;
  bool keep_trees = true;
  bool keep_all = true;

  void add(const JournalLine& line);
  // Fails, naming the ids, when a --session or --tree value of `filter` is the beginning of more
  // than one id held and is none of them whole.
  vesk_tui_core::Status check_prefixes(const RecordFilter& filter) const;
};

}  // namespace vesk_tui_journal
