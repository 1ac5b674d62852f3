#pragma once

#include <string>

#include "tui-core/error.h"
#include "tui-core/platform/fd.h"

namespace vesk_tui_journal {

// A descriptor that becomes readable when the journal file is written, created or renamed in its
// folder (inotify on the folder), so a follower can sleep until then instead of looking again and
// again.
class JournalWakeup {
 public:
  // Watches the folder of `journal_path`. Fails when inotify cannot watch it.
  static vesk_tui_core::Result<JournalWakeup> open(const std::string& journal_path);

  int fd() const { return fd_.get(); }
  // Reads the pending events; returns whether one concerned the journal file.
  bool drain();

 private:
  JournalWakeup(vesk_tui_core::platform::Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  vesk_tui_core::platform::Fd fd_;
  std::string name_;
};

}  // namespace vesk_tui_journal
