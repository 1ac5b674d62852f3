#include "tui/journal/server_probe.h"

#include <unistd.h>

#include <cerrno>

#include "tui-core/error.h"
#include "tui-core/json/json.h"
#include "tui-core/platform/peer_user.h"
#include "tui-core/platform/transport/unix_stream.h"
#include "tui-core/protocol_envelope.h"

namespace vesk_tui_journal {

namespace {

using Clock = std::chrono::steady_clock;
using vesk_tui_core::platform::transport::UnixStream;

// Longest response line the probe reads; an error envelope is far shorter.
constexpr std::size_t MAX_PROBE_RESPONSE = 65536;

ProbeResult connect_failure(const vesk_tui_core::Error& error) {
  const int saved = error.os_error();
  if (saved == ECONNREFUSED) return {ProbeOutcome::NothingListens, error.chain()};
  if (saved == EACCES || saved == EPERM) return {ProbeOutcome::NoPermission, error.chain()};
  if (saved == EAGAIN || saved == EINPROGRESS || saved == ETIMEDOUT)
    return {ProbeOutcome::NotAnswering, "it accepts no connection within the wait"};
  if (saved == EINVAL) return {ProbeOutcome::Failed, "the path is too long for a socket address"};
  return {ProbeOutcome::Failed, "connect: " + error.chain()};
}

bool answers(std::string_view line) {
  using vesk_tui_core::protocol::ResponseVerdict;
  auto response = vesk_tui_core::read_json(line);
  if (!response) return false;
  const auto verdict = vesk_tui_core::protocol::judge_response(response->root(), std::nullopt).verdict;
  return verdict == ResponseVerdict::Acknowledged || verdict == ResponseVerdict::Refused;
}

}  // namespace

std::string probe_request_line() {
  vesk_tui_core::JsonDocument document;
  vesk_tui_core::JsonArena& arena = document.arena();
  std::string line;
  vesk_tui_core::protocol::write_request_line(arena, "request_doctor", PROBE_OPERATION, arena.object(), {}, line);
  return line;
}

ProbeResult probe_server(const std::string& path, std::chrono::milliseconds timeout) {
  auto stream = UnixStream::connect(path, timeout);
  if (!stream) return connect_failure(stream.error());
  if (auto foreign = vesk_tui_core::platform::foreign_peer((*stream)->fd(), ::geteuid()))
    return {ProbeOutcome::Foreign, *foreign};
  const std::string request = probe_request_line();
  if (!vesk_tui_core::platform::write_all((*stream)->fd(), request))
    return {ProbeOutcome::NotAnswering, "it closed the connection before reading the request"};
  const auto deadline = Clock::now() + timeout;
  std::string line;
  char buffer[4096];
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero() || !(*stream)->set_read_timeout(left))
      return {ProbeOutcome::NotAnswering, "no response within " + std::to_string(timeout.count()) + " ms"};
    auto n = (*stream)->read(buffer, sizeof buffer);
    if (!n && n.error().os_error() == EINTR) continue;
    if (!n && (n.error().os_error() == EAGAIN || n.error().os_error() == EWOULDBLOCK)) continue;
    if (!n || *n == 0) return {ProbeOutcome::NotAnswering, "it closed the connection without a response"};
    line.append(buffer, *n);
    if (const std::size_t lf = line.find('\n'); lf != std::string::npos) {
      if (answers(std::string_view(line).substr(0, lf))) return {ProbeOutcome::Answers, ""};
      return {ProbeOutcome::NotAnswering, "its answer is not a response of the protocol"};
    }
    if (line.size() > MAX_PROBE_RESPONSE)
      return {ProbeOutcome::NotAnswering, "its answer is not a response of the protocol"};
  }
}

}  // namespace vesk_tui_journal
