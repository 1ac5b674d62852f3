#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tui/journal/command.h"
#include "tui/journal/view/agent_watch.h"
#include "tui/journal/view/journal_view.h"
#include "tui/journal/view/journal_wakeup.h"
#include "tui/journal/view/team_source.h"

namespace vesk_tui_journal {

// How much of a long journal's end watch and notify read before their first screen: the rest is
// read meanwhile on a thread of its own, and takes over when it is done.
inline constexpr std::int64_t FIRST_READ_MS = 2 * IDLE_HIDDEN_AFTER_MS;

// The journal that watch and notify follow: its records gathered into an AgentWatch, read again
// when the folder's inotify says the file changed, never on a timer. Or a team database, which
// has no such signal: asked for new rows when a timer fires, every TEAM_POLL_INTERVAL.
class WaitFollower {
 public:
  // Reads the journal of `view` (of a long one, the records of the last FIRST_READ_MS first, the
  // whole on a thread) and starts watching its folder. Fails (EXIT_FAILED) when the journal cannot
  // be read or its folder watched.
  static CommandResult<std::unique_ptr<WaitFollower>> start(JournalView view, const NoteSink& note,
                                                             std::int64_t now_ms);
  // Reads the trees of the team database of `view` that had a record in the last FIRST_READ_MS,
  // each whole, and starts the poll timer; `note` (which must outlive the follower) hears of a row
  // that is not a record. Fails (EXIT_FAILED) when the database cannot be read.
  static CommandResult<std::unique_ptr<WaitFollower>> start(TeamView view, const NoteSink& note, std::int64_t now_ms);
  // What `options` name for COMMAND: the team database of --from, else the journal, opened as
  // open_team_view and open_journal_view do, then started as above.
  static CommandResult<std::unique_ptr<WaitFollower>> start(const ParsedOptions& options, std::string_view command,
                                                             const NoteSink& note, const Environment& env);
  ~WaitFollower();
  WaitFollower(const WaitFollower&) = delete;
  WaitFollower& operator=(const WaitFollower&) = delete;

  AgentWatch& watch() { return watch_; }
  // The journal's path, or the team database as messages name it.
  const std::string& path() const { return team_ ? team_->source.name() : view_->tail.path(); }
  // The descriptors to poll for readability: the folder's changes (the poll timer for a database),
  // and (while the whole journal is still being read) the end of that reading; -1 for none.
  int fd() const { return team_ ? poll_timer_.get() : wakeup_->fd(); }
  int history_fd() const { return history_done_.get(); }
  // After fd() became readable: reads what was appended. Returns whether trees changed, or why
  // the journal can no longer be read.
  CommandResult<bool> on_wakeup(const NoteSink& note);
  // After history_fd() became readable: the whole journal's trees take over. Returns whether
  // trees changed, or why the journal can no longer be read.
  CommandResult<bool> on_history(const NoteSink& note);

 private:
  WaitFollower(JournalView view, JournalWakeup wakeup) : view_(std::move(view)), wakeup_(std::move(wakeup)) {}
  explicit WaitFollower(TeamView team) : team_(std::move(team)) {}
  CommandResult<bool> read(JournalTail& tail, AgentWatch& watch, const NoteSink& note);

  std::optional<JournalView> view_;
  JournalTail* live_ = nullptr;  // the tail followed: view_->tail, then *history_tail_
  std::optional<JournalWakeup> wakeup_;
  std::optional<TeamView> team_;
  vesk_tui_core::platform::Fd poll_timer_;
  bool unreachable_ = false;  // the database could not be reached at the last tick
  AgentWatch watch_;
  // The whole journal, read by `history_thread_` from its start: its tail, trees and notes are
  // the thread's until it signals history_done_.
  std::optional<JournalTail> history_tail_;
  AgentWatch history_watch_;
  std::vector<std::string> history_notes_;
  vesk_tui_core::Status history_read_;
  vesk_tui_core::platform::Fd history_done_;
  std::thread history_thread_;
};

}  // namespace vesk_tui_journal
