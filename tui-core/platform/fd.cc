/*
 * Closes owned descriptors and writes whole buffers to raw ones, turning errno into a Status.
 */
#include "tui-core/platform/fd.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vesk_tui_core::platform {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status Fd::close() {
  // Ownership ends before the call, so the destructor cannot close the number again even on
  // failure; an empty Fd yields EBADF.
  const int rc = ::close(release());
  if (rc != 0) return fail(Error::from_errno(errno));
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  bool socket = true;  // until the descriptor says it is not one
  while (!bytes.empty()) {
    const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                             : ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOTSOCK && socket) {
        // Nothing was sent, so the same bytes go round again through write().
        socket = false;
        continue;
      }
      return fail(Error::from_errno(errno));
    }
    if (n == 0) return fail(Error::with_os_error("write accepted no bytes", EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vesk_tui_core::platform
