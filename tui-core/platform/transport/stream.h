#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "tui-core/error.h"

namespace vesk_tui_core::platform::transport {

enum class ShutdownHow { Read, Write, Both };

// A connected, bidirectional byte stream whose send and receive timeouts can be set. Owned by one
// holder at a time and closed when dropped; may be handed to another thread. Errors made from
// the OS keep their errno (Error::os_error), so callers can tell EINTR and EAGAIN apart.
class Stream {
 public:
  virtual ~Stream() = default;

  // Reads at most `size` bytes; 0 means end of stream.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
  // Accepts some of the bytes and says how many.
  virtual Result<std::size_t> write(const char* data, std::size_t size) = 0;
  virtual Status flush() = 0;

  // A second, independent handle to the same connection.
  virtual Result<std::unique_ptr<Stream>> try_clone_box() = 0;
  // No duration blocks without limit; a zero duration is refused and changes nothing.
  virtual Status set_read_timeout(std::optional<std::chrono::nanoseconds> timeout) = 0;
  virtual Status set_write_timeout(std::optional<std::chrono::nanoseconds> timeout) = 0;
  virtual Status shutdown(ShutdownHow how) = 0;
};

}  // namespace vesk_tui_core::platform::transport
