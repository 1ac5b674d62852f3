#pragma once

#include <initializer_list>
#include <vector>

#include "tui-core/platform/fd.h"
#include "tui/journal/command.h"

namespace vesk_tui_journal {

// Signals turned into bytes on a pipe that a poll loop watches, so that a quit runs the loop's
// way out (destructors kill the --on-wait programs) instead of ending the process where it stands.
// One per process: installing a second one takes the signals over.
class CaughtSignals {
 public:
  static CommandResult<CaughtSignals> install(std::initializer_list<int> numbers);

  int fd() const { return read_.get(); }
  // The signals caught since the last call, in order.
  std::vector<int> take();

 private:
  CaughtSignals(vesk_tui_core::platform::Fd read, vesk_tui_core::platform::Fd write)
      : read_(std::move(read)), write_(std::move(write)) {}
  vesk_tui_core::platform::Fd read_;
  vesk_tui_core::platform::Fd write_;
};

}  // namespace vesk_tui_journal
