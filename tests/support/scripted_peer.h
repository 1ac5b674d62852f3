#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tui-core/platform/fd.h"

namespace vesk_test {

// What a reply holds where the id of the request it answers goes.
inline constexpr char ID_PLACEHOLDER[] = "{id}";

// How the peer answers one connection, after it has read the request line.
struct Reply {
  enum class Kind { Send, SendByteByByte, Hold, Close };
  Kind kind = Kind::Close;
  // Sent as is, with every ID_PLACEHOLDER replaced by the request's id.
  std::string bytes;
  // After sending: keep the connection open until the client closes it or the peer stops.
  bool hold_after = false;

  static Reply line(std::string bytes) { return {Kind::Send, std::move(bytes), false}; }
  static Reply byte_by_byte(std::string bytes) { return {Kind::SendByteByByte, std::move(bytes), false}; }
  static Reply send_then_hold(std::string bytes) { return {Kind::Send, std::move(bytes), true}; }
  static Reply hold() { return {Kind::Hold, {}, true}; }
  static Reply close() { return {Kind::Close, {}, false}; }
};

// A Unix-socket server on a temporary path that serves connections one at a time on its own
// thread, records each request line and answers connection i with script[i], the last entry
// repeating. It stops, and removes its socket, when destroyed.
class ScriptedPeer {
 public:
  // Listens on `dir`/`socket_name` (any bytes but "/" and NUL).
  ScriptedPeer(const TempDir& dir, std::vector<Reply> script, const std::string& socket_name = "peer.sock");
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  const std::string& socket_path() const { return path_; }

  // Stops serving after reading what clients already sent; idempotent.
  void stop();

  // Connections accepted so far.
  std::size_t connections() const;
  // The bytes received on each connection up to and including the first line feed (or all
  // bytes when none came), for at most the first MAX_KEPT_REQUESTS connections that sent any.
  std::vector<std::string> requests() const;
  // Whether every connection that sent bytes sent exactly the same bytes.
  bool all_requests_identical() const;

  static constexpr std::size_t MAX_KEPT_REQUESTS = 64;

 private:
  void serve();
  void serve_one(vesk_tui_core::platform::Fd connection);
  void record(std::string request);

  std::string path_;
  std::vector<Reply> script_;
  vesk_tui_core::platform::Fd listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::size_t connections_ = 0;
  std::vector<std::string> requests_;
  std::string first_request_;
  bool identical_ = true;
  bool any_request_ = false;
};

}  // namespace vesk_test
