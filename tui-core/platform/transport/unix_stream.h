#pragma once

#include <sys/time.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "tui-core/platform/fd.h"
#include "tui-core/platform/transport/stream.h"

namespace vesk_tui_core::platform::transport {

// A Stream over a connected Unix-domain stream socket.
class UnixStream final : public Stream {
 public:
  // Takes ownership of the connected socket `fd`.
  explicit UnixStream(Fd fd) : fd_(std::move(fd)) {}

  // A blocking connect to the socket at `path` (raw bytes, used unchanged). A path with a NUL
  // byte or too long for a socket address fails with an EINVAL error. With `timeout`, a connect
  // that waits longer (a server whose backlog is full) fails with EAGAIN, and writes keep that
  // timeout until set_write_timeout changes it.
  static Result<std::unique_ptr<UnixStream>> connect(std::string_view path,
                                                     std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

  Result<std::size_t> read(char* buffer, std::size_t size) override;
  Result<std::size_t> write(const char* data, std::size_t size) override;
  Status flush() override;
  Result<std::unique_ptr<Stream>> try_clone_box() override;
  Status set_read_timeout(std::optional<std::chrono::nanoseconds> timeout) override;
  Status set_write_timeout(std::optional<std::chrono::nanoseconds> timeout) override;
  Status shutdown(ShutdownHow how) override;

  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

// The socket timeout for `timeout`: whole seconds (clamped to what time_t holds) and
// microseconds, the sub-microsecond rest dropped, but a non-zero duration is at least 1 us.
void duration_to_timeval(std::chrono::nanoseconds timeout, ::timeval& out);

}  // namespace vesk_tui_core::platform::transport
