#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tui-core/error.h"
#include "tui/journal/command.h"
#include "tui/journal/environment.h"
#include "tui/journal/view/journal_line.h"
#include "tui/journal/view/journal_view.h"
#include "tui/journal/view/record_filter.h"
#include "tui/team/pg.h"

// The views' records read from a team's PostgreSQL database (--from URL) instead of the local
// journal: the rows every machine's journal server replicated, each line turned into the same
// JournalLine a journal file gives, with its machine as the origin.
namespace vesk_tui_journal {

// How often a followed team database is asked for new rows while it cannot be reached, or when
// LISTEN is not available.
inline constexpr std::chrono::milliseconds TEAM_POLL_INTERVAL{1000};
// The table notifies each insert (LISTEN); this slow poll is the fallback, should a notification
// be lost (a connection through a pooler that drops them).
inline constexpr std::chrono::milliseconds TEAM_SLOW_POLL{5000};

// How long after a later row a writer's transaction may commit a row and still be followed: rows
// are looked for again above the highest id seen this long ago (ids are taken at insert, so a
// batch that commits late holds ids below rows already read).
inline constexpr std::chrono::milliseconds TEAM_LATE_COMMIT{10'000};

// How long a view waits for the database to send anything: a first read (which may sort a large
// table), and a read while following, past which it says the database does not answer.
inline constexpr std::chrono::milliseconds TEAM_FIRST_READ_DEADLINE{120'000};
inline constexpr std::chrono::milliseconds TEAM_FOLLOW_DEADLINE{5'000};

using LineSink = std::function<void(JournalLine&&)>;

class TeamSource {
 public:
  // Connects to `url` and checks that it holds a team journal of a version this program reads.
  // Fails with EXIT_USAGE (after "COMMAND: ") when the URL cannot be read or holds a password, and
  // with EXIT_FAILED, in one line that never holds the password, when the database cannot be
  // reached, refuses the login, or holds no team journal or a newer one.
  static CommandResult<TeamSource> open(const std::string& url, std::string_view command);

  // Who, where and which database, for messages (never a password).
  const std::string& name() const { return name_; }
  // Where a row whose line is not a record is noted (standard error unless told otherwise).
  void note_to(NoteSink note) { note_ = std::move(note); }
  // True when the connection is lost (the server stopped, the network failed).
  bool lost() const { return !db_.ok(); }

  // Hands out the records that match `filter` (every member of it, in SQL), in the order they were
  // recorded: by time, then machine and sequence; only the last `limit` when given. Fails with the
  // database's message.
  vesk_tui_core::Status read_matching(const RecordFilter& filter, std::optional<std::size_t> limit,
                                      const LineSink& on_record);

  // Hands out every record of each tree that passes the tree-level members of `filter` (agents,
  // trees, sessions: a tree carrying the session; since: a tree with a record at or after it), its
  // whole history in the order recorded. With none of them given, every record, also those outside
  // any tree. The other members are not looked at.
  vesk_tui_core::Status read_trees(const RecordFilter& filter, const LineSink& on_record);

  // LISTENs for the table's notifications (again after each reconnect). Fails with the
  // database's message.
  vesk_tui_core::Status listen();
  // After listen(): waits up to `timeout` for the table to say rows came. Returns whether it did;
  // false also when the connection is lost (read_new then makes it again).
  bool wait_for_rows(std::chrono::milliseconds timeout);

  // Hands out the records that arrived since the last read and match `filter` (every member, or
  // with `whole_trees` only agents and trees, as read_trees then leaves the rest to the view), in
  // the order they arrived. With `whole_trees`, a record of a tree not handed out before comes
  // after that tree's earlier records. `now_ms` (the Environment's clock) ages the late-commit window.
  // A connection found lost is made again first. Fails with the database's message; lost() then
  // says whether the database could not be reached (worth asking again) rather than refused.
  vesk_tui_core::Status read_new(const RecordFilter& filter, bool whole_trees, std::int64_t now_ms,
                                 const LineSink& on_record);

 private:
  TeamSource(vesk_team::PgConnection db, std::string url, std::string name)
      : db_(std::move(db)), url_(std::move(url)), name_(std::move(name)) {}
  // Connects to url_ again when the connection was lost; fails while the database cannot be reached.
  vesk_tui_core::Status reconnect();
  // Runs a query of (id, origin, line) rows and gives each row's id and line, in the query's order.
  vesk_tui_core::Status rows(const std::string& sql, const vesk_team::PgParams& params,
                             const std::function<void(std::int64_t id, JournalLine&&)>& on_row);
  // A first read (read_matching, read_trees): runs the query and hands out its lines, noting
  // where following starts.
  vesk_tui_core::Status read_first(const std::string& sql, const vesk_team::PgParams& params, const LineSink& on_record);
  // The highest id the table holds now, the start of what read_new looks for.
  vesk_tui_core::Result<std::int64_t> newest_id();

  vesk_team::PgConnection db_;
  // How long a read may wait for the database before it is given up as not answering.
  std::chrono::milliseconds deadline_ = TEAM_FIRST_READ_DEADLINE;
  NoteSink note_ = [](const std::string& message) { print_note(message); };
  std::string url_;
  std::string name_;
  bool following_ = false;
  bool listening_ = false;
  // Every id up to floor_ counts as read; above it, the ids handed out.
  std::int64_t floor_ = 0;
  std::set<std::int64_t> handed_;
  // The highest id at each poll, oldest first, until it is TEAM_LATE_COMMIT old and becomes floor_.
  std::deque<std::pair<std::int64_t, std::int64_t>> marks_;
  std::set<std::string, std::less<>> trees_;  // tree_key of every tree handed out
};

// A view's team database and its filter, as open_journal_view gives the journal.
struct TeamView {
  RecordFilter filter;
  TeamSource source;
};

// For show, tree, watch and notify with --from URL: the filter of `options` and the database.
// Fails with EXIT_USAGE when --journal is given too or a filter is wrong, else as TeamSource::open.
CommandResult<TeamView> open_team_view(const ParsedOptions& options, std::string_view command, const Environment& env);

// Follows the database for ever: each time the table notifies new rows (at least every
// TEAM_SLOW_POLL) hands out what arrived as read_new does, then calls `after_read`. While the
// database cannot be reached, notes it once and asks again every TEAM_POLL_INTERVAL (slept
// through `env`); notes when it answers again. Returns only when the
// database refuses a read, with why (EXIT_FAILED).
CommandError follow_team(TeamSource& source, const RecordFilter& filter, bool whole_trees, Environment& env,
                         const NoteSink& note, const LineSink& on_record, const std::function<void()>& after_read);

}  // namespace vesk_tui_journal
