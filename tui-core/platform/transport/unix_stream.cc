/*
 * Carries a byte stream over a Unix-domain socket, passing each operation to one system call and
 * returning its errno in the error. Connecting checks the path, makes the socket, sets the send
 * timeout and only then connects, since that timeout also limits the connect. Both timeout setters
 * and the connect share one helper, which refuses durations the kernel would misread. Nothing is
 * retried here, so partial writes and interruptions are the caller's to handle.
 */
#include "tui-core/platform/transport/unix_stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "tui-core/platform/unix_address.h"

namespace vesk_tui_core::platform::transport {

void duration_to_timeval(std::chrono::nanoseconds timeout, ::timeval& out) {
  using namespace std::chrono;
  const auto secs = duration_cast<seconds>(timeout);
  // For 2.5 s this leaves 500000 us beside 2 whole seconds; for 1999 ns it leaves 1 us.
  const auto rest = duration_cast<microseconds>(timeout - secs);
  constexpr auto max_secs = std::numeric_limits<time_t>::max();
  out.tv_sec = secs.count() > max_secs ? max_secs : static_cast<time_t>(secs.count());
  out.tv_usec = static_cast<suseconds_t>(rest.count());
  // A zero timeval means "no timeout" to the kernel.
  if (out.tv_sec == 0 && out.tv_usec == 0 && timeout.count() > 0) out.tv_usec = 1;
}

namespace {

Status set_socket_timeout(int fd, int option, std::optional<std::chrono::nanoseconds> timeout) {
  // With no duration the zeroed timeval goes to the kernel as it is, which removes the limit.
  timeval tv{};
  if (timeout) {
    // Passed on, a zero would mean waiting for ever. Refusing it before setsockopt keeps the
    // earlier timeout in force.
    if (timeout->count() == 0) {
      return fail(Error::with_os_error("cannot set a 0 duration timeout", EINVAL));
    }
    if (timeout->count() < 0) {
      return fail(Error::with_os_error("cannot set a negative duration timeout", EINVAL));
    }
    duration_to_timeval(*timeout, tv);
  }
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return fail(Error::from_errno(errno));
  return {};
}

}  // namespace

Result<std::unique_ptr<UnixStream>> UnixStream::connect(std::string_view path,
                                                      std::optional<std::chrono::nanoseconds> timeout) {
  auto address = unix_address(path);
  // The path is checked before a socket exists; after that, `fd` closes the socket on every early
  // return.
  if (!address) return fail(std::move(address.error()));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(Error::from_errno(errno));
  // A connect to a Unix socket waits under the send timeout.
  if (timeout) {
    if (auto set = set_socket_timeout(fd.get(), SO_SNDTIMEO, *timeout); !set) return fail(std::move(set.error()));
  }
  // An interrupted connect is reported, not resumed: the caller classes EINTR as retryable.
  if (::connect(fd.get(), address->get(), address->length) != 0) return fail(Error::from_errno(errno));
  return std::make_unique<UnixStream>(std::move(fd));
}

Result<std::size_t> UnixStream::read(char* buffer, std::size_t size) {
  // Zero from recv becomes the end-of-stream result; an expired receive timeout arrives as EAGAIN.
  const ssize_t n = ::recv(fd_.get(), buffer, size, 0);
  if (n < 0) return fail(Error::from_errno(errno));
  return static_cast<std::size_t>(n);
}

Result<std::size_t> UnixStream::write(const char* data, std::size_t size) {
  // MSG_NOSIGNAL: a peer that closed early must give EPIPE, not kill the process with SIGPIPE.
  const ssize_t n = ::send(fd_.get(), data, size, MSG_NOSIGNAL);
  if (n < 0) return fail(Error::from_errno(errno));
  return static_cast<std::size_t>(n);
}

// Write hands its bytes straight to the kernel, so there is no buffer here to empty.
Status UnixStream::flush() { return {}; }

Result<std::unique_ptr<Stream>> UnixStream::try_clone_box() {
  // The copy gets the lowest free number from 3 up, clear of the standard streams. Both
  // descriptors refer to one socket: timeouts and shutdown through either affect both, but closing
  // one leaves the other open.
  const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return fail(Error::from_errno(errno));
  return std::unique_ptr<Stream>(std::make_unique<UnixStream>(Fd(copy)));
}

Status UnixStream::set_read_timeout(std::optional<std::chrono::nanoseconds> timeout) {
  return set_socket_timeout(fd_.get(), SO_RCVTIMEO, timeout);
}

Status UnixStream::set_write_timeout(std::optional<std::chrono::nanoseconds> timeout) {
  return set_socket_timeout(fd_.get(), SO_SNDTIMEO, timeout);
}

Status UnixStream::shutdown(ShutdownHow how) {
  const int mode = how == ShutdownHow::Read ? SHUT_RD : how == ShutdownHow::Write ? SHUT_WR : SHUT_RDWR;
  if (::shutdown(fd_.get(), mode) != 0) return fail(Error::from_errno(errno));
  return {};
}

}  // namespace vesk_tui_core::platform::transport
