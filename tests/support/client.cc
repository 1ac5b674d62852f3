/*
 * Talks to a server over a Unix socket, with socket timeouts so that a silent server cannot hang a
 * test. A failed connection leaves fd_ invalid, which connected() reports; exchange() checks this
 * before it sends one line and reads one back.
 */
#include "tests/support/client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "tests/support/unix_socket.h"

namespace vesk_test {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Client::Client(const std::string& socket_path) {
  if (auto fd = connect_unix(socket_path)) fd_ = std::move(*fd);
  if (fd_.valid()) {
    // Bounds each blocked send to 10 seconds, for a server that has stopped reading.
    timeval tv{10, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
}

bool Client::send(const std::string& bytes) { return vesk_tui_core::platform::write_all(fd_.get(), bytes).has_value(); }

std::string Client::read_line(std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = Clock::now() + limit;
  char c;
  // One byte at a time, so nothing after the line feed is taken from the connection.
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    // A zero timeout would mean waiting forever, hence the extra microsecond: with 1500000 left
    // this gives 1 s and 500001 us.
    timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000 + 1)};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = ::recv(fd_.get(), &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line += c;
    if (c == '\n') break;
  }
  // On a timeout or an early close this holds the partial line, so a missing line feed at its end
  // marks an incomplete answer.
  return line;
}

bool Client::closed_by_server(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < deadline) {
    timeval tv{0, 50000};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Data that arrives is dropped. Only end of stream or an error such as ECONNRESET counts as
    // closed; a 50 ms timeout just leads to another look at the clock.
    ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return true;
  }
  return false;
}

std::string exchange(const std::string& socket_path, const std::string& line) {
  Client client(socket_path);
  if (!client.connected() || !client.send(line)) return "";
  return client.read_line();
}

}  // namespace vesk_test
