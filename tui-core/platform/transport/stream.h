#pragma once

#include <sys/time.h>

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

// A Stream over a connected Unix-domain stream socket.
class UnixStream final : public Stream {
 public:
  // Takes ownership of the connected socket `fd`.
  explicit UnixStream(int fd) : fd_(fd) {}
  ~UnixStream() override;
  UnixStream(const UnixStream&) = delete;
  UnixStream& operator=(const UnixStream&) = delete;

  // A blocking connect to the socket at `path` (raw bytes, used unchanged). A path with a NUL
  // byte or too long for a socket address fails with an EINVAL error.
  static Result<std::unique_ptr<UnixStream>> connect(std::string_view path);

  Result<std::size_t> read(char* buffer, std::size_t size) override;
  Result<std::size_t> write(const char* data, std::size_t size) override;
  Status flush() override;
  Result<std::unique_ptr<Stream>> try_clone_box() override;
  Status set_read_timeout(std::optional<std::chrono::nanoseconds> timeout) override;
  Status set_write_timeout(std::optional<std::chrono::nanoseconds> timeout) override;
  Status shutdown(ShutdownHow how) override;

  int fd() const { return fd_; }

 private:
  Status set_timeout(int option, std::optional<std::chrono::nanoseconds> timeout);
  int fd_;
};

// The socket timeout for `timeout`: whole seconds (clamped to what time_t holds) and
// microseconds, the sub-microsecond rest dropped, but a non-zero duration is at least 1 us.
void duration_to_timeval(std::chrono::nanoseconds timeout, ::timeval& out);

}  // namespace vesk_tui_core::platform::transport
