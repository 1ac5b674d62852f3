#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tui/journal/command.h"
#include "tui/journal/view/agent_watch.h"
#include "tui/journal/view/journal_view.h"
#include "tui/journal/view/journal_wakeup.h"

namespace vesk_tui_journal {

// The journal that watch and notify follow: its records gathered into an AgentWatch, read again
// when the folder's inotify says the file changed, never on a timer.
class WaitFollower {
 public:
  // Reads the whole journal of `view` and starts watching its folder. Fails (EXIT_FAILED) when the
  // journal cannot be read or its folder watched.
  static CommandResult<WaitFollower> start(JournalView view, const NoteSink& note);

  AgentWatch& watch() { return watch_; }
  const std::string& path() const { return view_.tail.path(); }
  // The descriptor to poll for readability.
  int fd() const { return wakeup_.fd(); }
  // After fd() became readable: reads what was appended. Returns whether trees changed, or why
  // the journal can no longer be read.
  CommandResult<bool> on_wakeup(const NoteSink& note);

 private:
  WaitFollower(JournalView view, JournalWakeup wakeup) : view_(std::move(view)), wakeup_(std::move(wakeup)) {}
  CommandResult<bool> read(const NoteSink& note);

  JournalView view_;
  JournalWakeup wakeup_;
  AgentWatch watch_;
};

}  // namespace vesk_tui_journal
