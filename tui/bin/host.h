#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "tui-core/error.h"

namespace vesk_tui_hook {

// What a hook run takes from its process: the environment, standard input and random bytes, so
// that its skip rules, its payload limit and its identity can be tested as tables.
class Host {
 public:
  virtual ~Host() = default;
  // The bytes of the variable `name`, or nothing when it is unset.
  virtual std::optional<std::string_view> env(const char* name) = 0;
  // Reads standard input into `buffer` until its end or `limit` bytes; says how many were read.
  virtual vesk_tui_core::Result<std::size_t> read_stdin(char* buffer, std::size_t limit) = 0;
  // Fills `out` with `size` bytes from the system's random source.
  virtual vesk_tui_core::Status random_bytes(unsigned char* out, std::size_t size) = 0;
};

}  // namespace vesk_tui_hook
