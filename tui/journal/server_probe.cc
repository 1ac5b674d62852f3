#include "tui/journal/server_probe.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tui-core/error.h"
#include "tui-core/json/json.h"
#include "tui-core/platform/fd.h"
#include "tui-core/platform/unix_address.h"
#include "tui-core/protocol.h"

namespace vesk_tui_journal {

namespace {

using Clock = std::chrono::steady_clock;

// Longest response line the probe reads; an error envelope is far shorter.
constexpr std::size_t MAX_PROBE_RESPONSE = 65536;

std::string os_message(int errno_value) { return vesk_tui_core::Error::from_errno(errno_value).chain(); }

}  // namespace

ProbeResult probe_server(const std::string& path, std::chrono::milliseconds timeout) {
  const auto address = vesk_tui_core::platform::unix_address(path);
  if (!address) return {ProbeOutcome::Failed, "the path is too long for a socket address"};
  vesk_tui_core::platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return {ProbeOutcome::Failed, "socket: " + os_message(errno)};
  // A connect to a Unix socket whose backlog is full waits this long instead of for ever.
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd.get(), address->get(), address->length) != 0) {
    const int saved = errno;
    if (saved == ECONNREFUSED) return {ProbeOutcome::NothingListens, os_message(saved)};
    if (saved == EACCES || saved == EPERM) return {ProbeOutcome::NoPermission, os_message(saved)};
    if (saved == EAGAIN || saved == EINPROGRESS || saved == ETIMEDOUT)
      return {ProbeOutcome::NotAnswering, "it accepts no connection within the wait"};
    return {ProbeOutcome::Failed, "connect: " + os_message(saved)};
  }
  if (!vesk_tui_core::platform::write_all(fd.get(), PROBE_REQUEST_LINE))
    return {ProbeOutcome::NotAnswering, "it closed the connection before reading the request"};
  const auto deadline = Clock::now() + timeout;
  std::string line;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {ProbeOutcome::NotAnswering, "no response within " + std::to_string(timeout.count()) + " ms"};
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {ProbeOutcome::NotAnswering, "it closed the connection without a response"};
    line.append(buffer, static_cast<std::size_t>(n));
    const std::size_t lf = line.find('\n');
    if (lf != std::string::npos) {
      if (is_response_envelope(std::string_view(line).substr(0, lf))) return {ProbeOutcome::Answers, ""};
      return {ProbeOutcome::NotAnswering, "its answer is not a response of the protocol"};
    }
    if (line.size() > MAX_PROBE_RESPONSE)
      return {ProbeOutcome::NotAnswering, "its answer is not a response of the protocol"};
  }
}

}  // namespace vesk_tui_journal

namespace vesk_tui_journal {

bool is_response_envelope(std::string_view line) {
  using vesk_tui_core::json_member;
  auto response = vesk_tui_core::read_json(line);
  if (!response) return false;
  const auto* ok = json_member(response->root(), "ok");
  return vesk_tui_core::json_string_equals(json_member(response->root(), "protocol"),
                                           vesk_tui_core::protocol::PROTOCOL_NAME) &&
         vesk_tui_core::json_string_equals(json_member(response->root(), "type"), "response") && ok != nullptr &&
         ok->is_boolean();
}

}  // namespace vesk_tui_journal
