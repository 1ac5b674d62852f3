/*
 * Opens Unix stream sockets for tests, as listeners, clients or abandoned socket files. Listening
 * and leaving a stale file share one bind step, and failures come back as a Result.
 */
#include "tests/support/unix_socket.h"

#include <sys/socket.h>

#include <cerrno>

#include "tui-core/platform/unix_address.h"

namespace vesk_test {
namespace {

using vesk_tui_core::Error;
using vesk_tui_core::Result;
using vesk_tui_core::platform::Fd;

Result<Fd> bound_socket(const std::string& path, int flags) {
  auto address = vesk_tui_core::platform::unix_address(path);
  if (!address) return vesk_tui_core::fail(address.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  // The test stops at the first call that fails, so errno belongs to either socket or bind.
  if (!fd.valid() || ::bind(fd.get(), address->get(), address->length) != 0) {
    // Saved first, because building the message may allocate and change errno.
    const int error = errno;
    return vesk_tui_core::fail(Error("bind " + path, Error::from_errno(error)));
  }
  return fd;
}

}  // namespace

Result<Fd> listen_unix(const std::string& path, int backlog, int flags) {
  auto fd = bound_socket(path, flags);
  // If binding failed, listen is skipped and the bind error is returned below.
  if (fd && ::listen(fd->get(), backlog) != 0) {
    const int error = errno;
    return vesk_tui_core::fail(Error("listen " + path, Error::from_errno(error)));
  }
  return fd;
}

Result<Fd> connect_unix(const std::string& path, int flags) {
  auto address = vesk_tui_core::platform::unix_address(path);
  if (!address) return vesk_tui_core::fail(address.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  if (!fd.valid() || ::connect(fd.get(), address->get(), address->length) != 0)
    return vesk_tui_core::fail(Error::from_errno(errno));
  return fd;
}

vesk_tui_core::Status leave_stale_socket(const std::string& path) {
  // Closing a bound socket does not unlink its file, so the path stays behind when `fd` goes out
  // of scope.
  auto fd = bound_socket(path, 0);
  if (!fd) return vesk_tui_core::fail(fd.error());
  return {};
}

}  // namespace vesk_test
