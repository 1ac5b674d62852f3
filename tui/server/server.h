#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tui-core/error.h"
#include "tui-core/platform/fd.h"
#include "tui/server/journal.h"
#include "tui/server/options.h"
#include "tui/server/printer.h"

namespace vesk_tui_server {

// Connections served at once. At the cap, a connection whose request line has been silent for
// IDLE_EVICTION (the one silent longest) is closed to make room for a new one; when none has, the
// new one is closed at once rather than queued behind the others.
inline constexpr std::size_t MAX_CONNECTIONS = 256;
// A hook writes its whole request right after connecting, so its bytes arrive within milliseconds
// even on a loaded machine; 200 ms of silence is far beyond that, yet short beside the hook's
// 4-second deadline, so a hook that found the cap full still has many retries left.
inline constexpr std::chrono::milliseconds IDLE_EVICTION{200};
// What the oversized-response mode sends before its line: one byte over the client's limit.
inline constexpr std::size_t OVERSIZED_RESPONSE_PADDING = 16777216;

// Serves session.journal.append, one request per connection, a thread per connection.
class Server {
 public:
  // `events` receives one line per recorded event, `notes` one line per refused request and a
  // line for event lines that had to be dropped.
  Server(ServerOptions options, Journal& journal, LinePrinter& events, LinePrinter& notes);

  // Accepts on `listen_fd` until `stop_fd` becomes readable, then shuts every open connection
  // down and joins its thread before returning.
  vesk_tui_core::Status serve(int listen_fd, int stop_fd);

 private:
  struct Connection {
    vesk_tui_core::platform::Fd fd;  // open until the connection is joined, so a shutdown() never hits a reused fd
    std::thread thread;
    std::atomic<bool> done{false};
    // While the request line is incomplete, when its last byte came (or the connection, before
    // any byte); NOT_WAITING after. Steady-clock ticks.
    std::atomic<std::int64_t> waiting_since{0};
    bool evicted = false;  // closed to make room; touched by the accepting thread only
  };
  static constexpr std::int64_t NOT_WAITING = INT64_MAX;

  void handle(Connection& connection);
  // Answers a complete request line as the misbehaviour says, recording its event if it may.
  void respond(int fd, const std::string& line, std::uint64_t ordinal);
  // Appends the request's event and acknowledges it, or refuses it.
  void record(int fd, const CheckedRequest& checked);
  // Refuses the request with an injected error, recording nothing.
  void inject_error(int fd, const CheckedRequest& checked, bool retryable);
  // Writes `line` to the client as the misbehaviour delivers it.
  void answer(int fd, std::string_view line);
  void print_event(const AppendRequest& request, const AppendOutcome& outcome);
  void note(const std::string& line);
  // Starts a thread for a connection just accepted, or closes it when none may start.
  void start_connection(vesk_tui_core::platform::Fd fd);
  // Joins the threads of connections that have ended, and closes them.
  void reap_finished();
  // Shuts every connection still open down, joins its thread and closes it.
  void close_all();
  std::size_t serving() const;
  bool evict_idle();

  ServerOptions options_;
  Journal& journal_;
  LinePrinter& events_;
  LinePrinter& notes_;
  std::atomic<std::uint64_t> requests_seen_{0};
  std::list<std::unique_ptr<Connection>> connections_;  // touched by the accepting thread only
};

}  // namespace vesk_tui_server
