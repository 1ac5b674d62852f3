#pragma once

#include <chrono>
#include <string>

#include "tui-core/platform/fd.h"

namespace vesk_test {

// A client connection to the Unix socket at a path, closed when destroyed; every wait is bounded.
class Client {
 public:
  // Connects; connected() says whether it could.
  explicit Client(const std::string& socket_path);

  bool connected() const { return fd_.valid(); }
  // Writes all of `bytes`; false when the server closed first.
  bool send(const std::string& bytes);
  // Reads up to and including the first line feed, or until the server closes or `limit` passes.
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the server closes the connection within `limit`.
  bool closed_by_server(std::chrono::milliseconds limit);

 private:
  vesk_tui_core::platform::Fd fd_;
};

// One request line sent on a connection of its own, and the response line (empty when the
// server closed without one).
std::string exchange(const std::string& socket_path, const std::string& line);

}  // namespace vesk_test
