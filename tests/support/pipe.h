#pragma once

#include "tui-core/platform/fd.h"

namespace vesk_test {

// A pipe (close-on-exec at both ends); `valid()` says whether it could be made.
struct Pipe {
  Pipe();
  bool valid() const { return read_end.valid() && write_end.valid(); }
  // Fills the pipe to the last byte, as a paused pager or a stalled reader leaves it, and leaves
  // its write end blocking.
  void fill();

  vesk_tui_core::platform::Fd read_end, write_end;
};

}  // namespace vesk_test
