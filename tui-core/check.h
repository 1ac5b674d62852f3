#pragma once

#include <string_view>

namespace vesk_tui_core {

// Stops the process for a broken internal invariant: the message and a line feed on standard
// error, then abort(). Never an error value, never exit status 0 or 1.
[[noreturn]] void check_fail(std::string_view message);

}  // namespace vesk_tui_core

#define VESK_CHECK(condition, message)                  \
  do {                                                  \
    if (!(condition)) ::vesk_tui_core::check_fail(message); \
  } while (false)
