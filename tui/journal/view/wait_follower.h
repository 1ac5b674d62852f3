#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tui/journal/command.h"
#include "tui/journal/view/agent_watch.h"
#include "tui/journal/view/journal_view.h"
#include "tui/journal/view/team_source.h"

namespace vesk_tui_journal {

// How much of a long journal's end watch and notify read before their first screen: the rest is
// read meanwhile on a thread of its own, and takes over when it is done.
inline constexpr std::int64_t FIRST_READ_MS = 2 * IDLE_HIDDEN_AFTER_MS;

// What watch and notify follow, its records gathered into an AgentWatch: a journal, read again
// when the folder's inotify says the file changed, never on a timer; or a team database, read on
// a thread of its own each time the table notifies new rows (LISTEN, with a slow poll beside it),
// whose results wake the caller.
class WaitFollower {
 public:
  // What `options` name for COMMAND, opened as open_record_stream does, then started as
  // follow_journal_waits or follow_team_waits below.
  static CommandResult<std::unique_ptr<WaitFollower>> start(const ParsedOptions& options, std::string_view command,
                                                             const NoteSink& note, const Environment& env);
  virtual ~WaitFollower() = default;
  WaitFollower(const WaitFollower&) = delete;
  WaitFollower& operator=(const WaitFollower&) = delete;

  AgentWatch& watch() { return watch_; }
  // The journal's path, or the team database as messages name it.
  virtual const std::string& path() const = 0;
  // The descriptor to poll for readability: the folder's changes (for a database, the reader
  // thread's results).
  virtual int fd() const = 0;
  // While the whole journal is still being read, the end of that reading; -1 for none.
  virtual int history_fd() const { return -1; }
  // After fd() became readable: reads what was appended. Returns the waits that began since the
  // last call (AgentWatch::new_waits), or why the records can no longer be read.
  CommandResult<std::vector<Wait>> waits_begun(const NoteSink& note);
  // After history_fd() became readable: the whole journal's trees take over. Returns whether
  // trees changed, or why the journal can no longer be read.
  virtual CommandResult<bool> on_history(const NoteSink&) { return false; }

 protected:
  WaitFollower() = default;
  // Reads what was appended. Returns whether trees changed, or why the records can no longer be
  // read.
  virtual CommandResult<bool> on_wakeup(const NoteSink& note) = 0;

  AgentWatch watch_;
};

// Reads the journal of `view` (of a long one, the records of the last FIRST_READ_MS first, the
// whole on a thread) and starts watching its folder. Fails (EXIT_FAILED) when the journal cannot
// be read or its folder watched.
CommandResult<std::unique_ptr<WaitFollower>> follow_journal_waits(JournalView view, const NoteSink& note,
                                                                  std::int64_t now_ms);

// Reads the trees of the team database of `view` that had a record in the last FIRST_READ_MS,
// each whole, and starts the thread that reads on; `note` hears of the first read's rows that
// are not records, and later notes come through waits_begun's. Fails (EXIT_FAILED) when the
// database cannot be read.
CommandResult<std::unique_ptr<WaitFollower>> follow_team_waits(TeamView view, const NoteSink& note,
                                                               std::int64_t now_ms);

}  // namespace vesk_tui_journal
