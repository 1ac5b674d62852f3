#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

// Connections served at once. At the cap, a connection still without its whole request line
// IDLE_EVICTION after it came (the oldest such) is closed to make room for a new one, however
// many bytes it drips meanwhile; when none is, the new one is closed at once rather than queued
// behind the others.
inline constexpr std::size_t MAX_CONNECTIONS = 256;
// A hook writes its whole request right after connecting, so its bytes arrive within milliseconds
// even on a loaded machine; 200 ms without a whole line is far beyond that, yet short beside the hook's
// 4-second deadline, so a hook that found the cap full still has many retries left.
inline constexpr std::chrono::milliseconds IDLE_EVICTION{200};
// What the oversized-response mode sends before its line: one byte over the client's limit.
inline constexpr std::size_t OVERSIZED_RESPONSE_PADDING = 16777216;
// How long a thread with no connection to serve waits for one before it ends. Hooks come in
// bursts (a turn, parallel sub-agents); starting a thread for each of them cost more than
// the append itself.
inline constexpr std::chrono::seconds WORKER_IDLE{10};

// Serves session.journal.append, one request per connection. A request line already there when
// the connection is accepted is read by the accepting thread, a slower one by a thread of a pool
// kept for them; the journal's committing thread sends the acknowledgements.
class Server {
 public:
  // `events` receives one line per recorded event, `notes` one line per refused request and a
  // line for event lines that had to be dropped.
  Server(ServerOptions options, Journal& journal, LinePrinter& events, LinePrinter& notes);

  // Accepts on `listen_fd` until `stop_fd` becomes readable, then shuts every open connection
  // down and joins its thread before returning.
  vesk_tui_core::Status serve(int listen_fd, int stop_fd);

 private:
  // One client. Made, reaped and closed by the accepting thread; served by one thread at a time:
  // the accepting thread, a kept thread it was handed to (through `pool_mutex_`), or the journal's
  // committing thread once its append is queued. The atomics are read across them.
  struct Connection {
    // Set before the connection is shared; open until it is reaped, so a shutdown() never hits a
    // reused fd.
    vesk_tui_core::platform::Fd fd;
    std::atomic<bool> done{false};  // its serving thread is through with it: the last touch
    // While the request line is incomplete, when the connection came; NOT_WAITING after.
    // Steady-clock ticks, read by the accepting thread to evict.
    std::atomic<std::int64_t> waiting_since{0};
    bool evicted = false;  // closed to make room; the accepting thread's alone
    std::string line;      // the request line, or what of it has come; the serving thread's
    std::atomic<bool> in_journal{false};  // its append is queued: the journal's thread answers it
  };
  static constexpr std::int64_t NOT_WAITING = INT64_MAX;

  // Reads and answers the connection's request. False when the answer waits for the journal,
  // which then finishes the connection.
  bool handle(Connection& connection);
  // Answers a complete request line as the misbehaviour says, recording its event if it may.
  bool respond(Connection& connection, const std::string& line, std::uint64_t ordinal);
  // Appends the request's event and acknowledges it once durable, or refuses it.
  bool record(Connection& connection, CheckedRequest checked);
  void acknowledge(int fd, const CheckedRequest& checked, const Journal::AppendResult& outcome);
  // Ends the connection: the client sees the end of the answer, the accepting thread may close it.
  void finish(Connection& connection);
  // Refuses the request with an injected error, recording nothing.
  void inject_error(int fd, const CheckedRequest& checked, bool retryable);
  // Writes `line` to the client as the misbehaviour delivers it.
  void answer(int fd, std::string_view line);
  void print_event(const AppendRequest& request, const AppendOutcome& outcome);
  void note(const std::string& line);
  // A kept thread: started and joined by the accepting thread.
  struct Worker {
    std::thread thread;
    bool ended = false;  // guarded by `pool_mutex_`: the thread returns right after setting it
  };

  // Answers a connection just accepted whose request line is there already, or hands it to an
  // idle thread or a new one, or closes it when none may start.
  void start_connection(vesk_tui_core::platform::Fd fd);
  // A hook writes its request as soon as it connects, so under load the line is mostly there by
  // the time the connection is accepted: the accepting thread then answers it (queues its append)
  // on the spot, waking no thread. False when a thread must wait for the line, or the mode may
  // hold the connection. Keeps what came of the line.
  bool respond_at_once(Connection& connection);
  // Serves handed connections until none comes for WORKER_IDLE, or the server stops.
  void work(Worker& self);
  // Closes the connections that have ended and joins the threads that have.
  void reap_finished();
  // Shuts every connection still open down but those whose append the journal holds, lets the
  // threads finish them, joins every thread, waits (woken by the journal, never polling) for the
  // journal to answer the others and closes every connection.
  void close_all();
  std::size_t serving() const;
  bool evict_idle();

  // Fixed at construction. The journal and the printers are safe for concurrent use.
  ServerOptions options_;
  Journal& journal_;
  LinePrinter& events_;
  LinePrinter& notes_;

  std::atomic<std::uint64_t> requests_seen_{0};  // counted by whichever thread reads a line
  // The accepting thread's alone: it adds, reaps and closes. Other threads reach a connection
  // only through the pointer they were handed, never through the list.
  std::list<std::unique_ptr<Connection>> connections_;
  // Added to, spliced out and joined by the accepting thread; `Worker::ended` is guarded by
  // `pool_mutex_`.
  std::list<Worker> workers_;

  // Taken alone: no other lock is taken under it, and it is let go of before a connection is
  // served, so it is held only for the hand-over.
  std::mutex pool_mutex_;
  // Guarded by `pool_mutex_`.
  std::condition_variable handed_;      // a connection was handed, or the server stops
  std::deque<Connection*> handed_over_;  // accepted, not yet taken by a thread
  std::size_t idle_ = 0;                 // threads waiting for a connection
  bool stopping_ = false;
};

}  // namespace vesk_tui_server
