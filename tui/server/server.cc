#include "tui/server/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "tui-core/json/json_writer.h"
#include "tui-core/text.h"

namespace vesk_tui_server {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::json_string_at;
using vesk_tui_core::Status;
using vesk_tui_core::platform::Fd;
using vesk_tui_core::platform::write_all;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ACCEPTS_PER_WAKE = 64;

enum class LineRead { Complete, TooLong, Unterminated, Nothing };

// Reads up to the first line feed, within one deadline for the whole line so that a client
// dripping bytes cannot hold the connection past it. Bytes after the line feed are ignored.
LineRead read_request_line(int fd, std::chrono::milliseconds timeout, std::string& line) {
  const auto deadline = Clock::now() + timeout;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return line.empty() ? LineRead::Nothing : LineRead::Unterminated;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return line.empty() ? LineRead::Nothing : LineRead::Unterminated;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return line.empty() ? LineRead::Nothing : LineRead::Unterminated;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    std::size_t lf = chunk.find('\n');
    line.append(chunk.substr(0, lf == std::string_view::npos ? chunk.size() : lf + 1));
    if (line.size() > MAX_REQUEST_LINE_BYTES) return LineRead::TooLong;
    if (lf != std::string_view::npos) return LineRead::Complete;
    // A line already at the limit without its line feed can only grow past it.
    if (line.size() == MAX_REQUEST_LINE_BYTES) return LineRead::TooLong;
  }
}

// Waits until the client closes its end (or the read timeout, or a server stop, ends the wait).
void wait_for_close(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

// How a request id shows in a note: its JSON text, or null.
std::string shown_id(const std::optional<std::string>& id) {
  if (!id) return "null";
  return vesk_tui_core::to_compact(Json::borrow(*id));
}

ResourceError injected_error(bool retryable) {
  if (!retryable) {
    return ResourceError::make("operation.failed", "journal server refused the append for a test (final)",
                               string_details({{"operation", APPEND_OPERATION},
                                               {"reason", "injected by --misbehave final-error"}}),
                               false);
  }
  return ResourceError::make("transport.closed", "journal server refused the append for a test (retryable)",
                             string_details({{"reason", "injected by --misbehave or --fail-first"}}), true);
}

}  // namespace

Server::Server(ServerOptions options, Journal& journal, LinePrinter& events, LinePrinter& notes)
    : options_(std::move(options)), journal_(journal), events_(events), notes_(notes) {}

void Server::note(const std::string& line) {
  // Clients choose texts these lines show; escaped, they cannot act on the terminal.
  notes_.print("vesk-tui-journal: " + vesk_tui_core::escape_unprintable(line) + "\n");
}

void Server::print_event(const AppendRequest& request, const AppendOutcome& outcome) {
  const Json& event = request.event.root();
  std::string line = "#";
  line += std::to_string(outcome.sequence);
  line += ' ';
  line += json_string_at(event, {"kind"}).value_or("?");
  line += ' ';
  line += json_string_at(event, {"payload", "adapter", "id"}).value_or("-");
  line += '/';
  line += json_string_at(event, {"payload", "native_event"}).value_or("-");
  if (const Json* subjects = vesk_tui_core::json_member(event, "subjects")) {
    for (const Json& subject : subjects->items()) {
      const auto subject_kind = json_string_at(subject, {"kind"});
      const auto subject_id = json_string_at(subject, {"id"});
      if (subject_kind && subject_id) {
        line += ' ';
        line += *subject_kind;
        line += '=';
        line += *subject_id;
      }
    }
  }
  if (outcome.replayed) line += " (replayed)";
  line = vesk_tui_core::escape_unprintable(line);
  line += '\n';
  // A line that gets through after drops means the output flows again: say what it missed.
  if (events_.print(std::move(line))) {
    if (const std::uint64_t dropped = events_.take_dropped(); dropped != 0)
      note("dropped " + std::to_string(dropped) + " event lines: standard output was blocked");
  }
}

void Server::answer(int fd, std::string_view line) {
  switch (options_.misbehaviour.delivery) {
    case Delivery::AtOnce:
      // Never waits: the line fits the socket's buffer of a client that reads, and the journal's
      // committing thread, which answers most appends, must not wait for one that does not.
      while (!line.empty()) {
        const ssize_t n = ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(n));
      }
      return;
    case Delivery::AfterPadding: {
      const std::string spaces(65536, ' ');
      for (std::size_t sent = 0; sent < OVERSIZED_RESPONSE_PADDING; sent += spaces.size())
        if (!write_all(fd, spaces)) return;
      (void)write_all(fd, line);
      return;
    }
    case Delivery::ByteByByte:
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (!write_all(fd, line.substr(i, 1))) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      return;
  }
}

bool Server::handle(Connection& connection) {
  const int fd = connection.fd.get();
  const std::chrono::milliseconds timeout(options_.read_timeout_ms);
  timeval tv{static_cast<time_t>(options_.read_timeout_ms / 1000),
             static_cast<suseconds_t>((options_.read_timeout_ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  std::string& line = connection.line;
  const LineRead read = read_request_line(fd, timeout, line);
  connection.waiting_since = NOT_WAITING;
  switch (read) {
    case LineRead::Nothing:
      return true;
    case LineRead::TooLong:
      note("refused a request line over 4 MiB");
      answer(fd, error_response_line(readable_request_id(line),
                                     validation_error("request line exceeds " +
                                                      std::to_string(MAX_REQUEST_LINE_BYTES) + " bytes")));
      return true;
    case LineRead::Unterminated:
      note("refused a request line without its line feed");
      answer(fd, error_response_line(readable_request_id(line),
                                     validation_error("request line ended without a line feed")));
      return true;
    case LineRead::Complete:
      break;
  }
  return respond(connection, line, requests_seen_.fetch_add(1));
}

bool Server::respond(Connection& connection, const std::string& line, std::uint64_t ordinal) {
  const int fd = connection.fd.get();
  const Misbehaviour& mode = options_.misbehaviour;
  switch (mode.answer) {
    case Answer::Closing:
      return true;
    case Answer::Silence:
      wait_for_close(fd);
      return true;
    case Answer::NotJson:
      answer(fd, "this is not a JSON response\n");
      return true;
    default:
      break;
  }
  CheckedRequest checked = check_append_request(line);
  if (!mode.records || ordinal < options_.fail_first) {
    inject_error(fd, checked, mode.answer != Answer::FinalError);
    return true;
  }
  return record(connection, std::move(checked));
}

void Server::inject_error(int fd, const CheckedRequest& checked, bool retryable) {
  note(std::string("injected a ") + (retryable ? "retryable" : "final") + " error for request " +
       shown_id(checked.id));
  answer(fd, error_response_line(checked.id, injected_error(retryable)));
}

bool Server::record(Connection& connection, CheckedRequest checked) {
  const int fd = connection.fd.get();
  if (!checked.request) {
    note("refused request " + shown_id(checked.id) + ": " + checked.request.error().message());
    answer(fd, error_response_line(checked.id, checked.request.error()));
    return true;
  }
  if (options_.misbehaviour.delivery != Delivery::AtOnce) {
    // A slow delivery must not hold up the thread that writes the next group.
    acknowledge(fd, checked, journal_.append(*checked.request));
    return true;
  }
  // Answered by whichever thread writes the group: this one is free for the next connection
  // meanwhile, and no thread is woken per append.
  auto pending = std::make_shared<CheckedRequest>(std::move(checked));
  connection.in_journal = true;
  journal_.append(*pending->request, [this, &connection, pending](Journal::AppendResult outcome) {
    acknowledge(connection.fd.get(), *pending, outcome);
    finish(connection);
  });
  return false;
}

void Server::acknowledge(int fd, const CheckedRequest& checked, const Journal::AppendResult& outcome) {
  if (!outcome) {
    // A journal that cannot be written for now says so once, not once per refused append.
    if (!outcome.error().retryable())
      note("refused request " + checked.request->id + ": " + outcome.error().message());
    return answer(fd, error_response_line(checked.id, outcome.error()));
  }
  print_event(*checked.request, *outcome);
  const auto id = options_.misbehaviour.answer == Answer::UnderAnotherId
                      ? std::optional<std::string>(checked.request->id + "-not-this-one")
                      : checked.id;
  answer(fd, ok_response_line(id, append_result(*outcome).root()));
}

void Server::finish(Connection& connection) {
  ::shutdown(connection.fd.get(), SHUT_RDWR);
  connection.done = true;  // the last touch: the accepting thread may close it from here on
}

void Server::reap_finished() {
  for (auto it = connections_.begin(); it != connections_.end();)
    it = (*it)->done ? connections_.erase(it) : std::next(it);
  std::list<Worker> ended;
  {
    std::lock_guard lock(pool_mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->ended) ended.splice(ended.end(), workers_, it);
      it = next;
    }
  }
  for (Worker& worker : ended) worker.thread.join();
}

void Server::close_all() {
  // An append the journal holds is written within a group's time: its client gets the answer
  // rather than a retry that would find no server.
  for (const auto& c : connections_)
    if (!c->done && !c->in_journal) ::shutdown(c->fd.get(), SHUT_RDWR);
  {
    std::lock_guard lock(pool_mutex_);
    stopping_ = true;
  }
  handed_.notify_all();
  // Connections still handed over are shut down already: their threads get through them at once.
  for (Worker& worker : workers_) worker.thread.join();
  workers_.clear();
  // The journal's committing thread answers the rest and finishes their connections; it wakes
  // this one once the last is told.
  journal_.wait_until_answered();
  connections_.clear();
}

std::size_t Server::serving() const {
  std::size_t n = 0;
  for (const auto& c : connections_)
    if (!c->done && !c->evicted) ++n;
  return n;
}

bool Server::evict_idle() {
  const std::int64_t came_before = (Clock::now() - IDLE_EVICTION).time_since_epoch().count();
  Connection* oldest = nullptr;
  std::int64_t oldest_since = NOT_WAITING;
  for (const auto& c : connections_) {
    if (c->done || c->evicted) continue;
    const std::int64_t since = c->waiting_since;
    if (since <= came_before && since < oldest_since) {
      oldest = c.get();
      oldest_since = since;
    }
  }
  if (oldest == nullptr) return false;
  // Its thread sees the end of input and ends; reap_finished() joins it.
  ::shutdown(oldest->fd.get(), SHUT_RDWR);
  oldest->evicted = true;
  return true;
}

void Server::start_connection(Fd fd) {
  if (serving() >= MAX_CONNECTIONS && !evict_idle()) return;
  auto& connection = connections_.emplace_back(std::make_unique<Connection>());
  Connection* c = connection.get();
  c->fd = std::move(fd);
  c->waiting_since = Clock::now().time_since_epoch().count();
  if (respond_at_once(*c)) return;
  bool needs_thread;
  {
    std::lock_guard lock(pool_mutex_);
    handed_over_.push_back(c);
    needs_thread = handed_over_.size() > idle_;
  }
  if (!needs_thread) return handed_.notify_one();
  try {
    Worker& worker = workers_.emplace_back();
    worker.thread = std::thread([this, &worker] { work(worker); });
  } catch (const std::system_error&) {
    workers_.pop_back();
    // No thread for it: close it, unless a thread that came free has taken it meanwhile.
    std::lock_guard lock(pool_mutex_);
    if (auto it = std::find(handed_over_.begin(), handed_over_.end(), c); it != handed_over_.end()) {
      handed_over_.erase(it);
      connections_.pop_back();
    }
  }
}

bool Server::respond_at_once(Connection& connection) {
  if (options_.misbehaviour.answer != Answer::Served || options_.misbehaviour.delivery != Delivery::AtOnce)
    return false;
  char buffer[65536];
  const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n <= 0) return false;  // not yet, or the end: a thread waits for it, or tells
  const std::string_view chunk(buffer, static_cast<std::size_t>(n));
  const std::size_t lf = chunk.find('\n');
  if (lf == std::string_view::npos) {
    connection.line.assign(chunk);
    return false;
  }
  connection.line.assign(chunk.substr(0, lf + 1));
  connection.waiting_since = NOT_WAITING;
  if (respond(connection, connection.line, requests_seen_.fetch_add(1))) finish(connection);
  return true;
}

void Server::work(Worker& self) {
  std::unique_lock lock(pool_mutex_);
  for (;;) {
    ++idle_;
    handed_.wait_for(lock, WORKER_IDLE, [this] { return stopping_ || !handed_over_.empty(); });
    --idle_;
    if (handed_over_.empty()) {
      // Stopping, or idle for WORKER_IDLE: reap_finished() or close_all() joins this thread.
      self.ended = true;
      return;
    }
    Connection* c = handed_over_.front();
    handed_over_.pop_front();
    lock.unlock();
    if (handle(*c)) finish(*c);
    lock.lock();
  }
}

Status Server::serve(int listen_fd, int stop_fd) {
  if (const int flags = ::fcntl(listen_fd, F_GETFL); flags < 0 || ::fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(Error("make the listening socket non-blocking", Error::from_errno(errno)));
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int ready = ::poll(fds, 2, 200);
    if (ready < 0 && errno != EINTR) return fail(Error("poll", Error::from_errno(errno)));
    reap_finished();
    if (ready > 0 && fds[1].revents != 0) break;
    if (ready <= 0 || fds[0].revents == 0) continue;
    // Everything waiting is taken in one wake-up, up to a bound that keeps finished connections
    // reaped under a steady stream.
    for (int taken = 0; taken < ACCEPTS_PER_WAKE; ++taken) {
      Fd accepted(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted.valid()) {
        start_connection(std::move(accepted));
        continue;
      }
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      break;
    }
  }
  close_all();
  return {};
}

}  // namespace vesk_tui_server
