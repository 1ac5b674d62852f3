#include "tests/support/scripted_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tests/support/unix_socket.h"

namespace vesk_test {
namespace {

using vesk_tui_core::platform::Fd;

// Short poll slices keep every wait responsive to stop().
constexpr int SLICE_MS = 20;

std::string request_id_of(const std::string& request) {
  static const std::string prefix = "{\"id\":\"";
  if (request.compare(0, prefix.size(), prefix) != 0) return {};
  const std::size_t end = request.find('"', prefix.size());
  return end == std::string::npos ? std::string() : request.substr(prefix.size(), end - prefix.size());
}

std::string substitute_id(const std::string& bytes, const std::string& id) {
  const std::string_view placeholder = ID_PLACEHOLDER;
  std::string out;
  out.reserve(bytes.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = bytes.find(placeholder, from);
    if (at == std::string::npos) break;
    out.append(bytes, from, at - from);
    out += id;
    from = at + placeholder.size();
  }
  out.append(bytes, from, std::string::npos);
  return out;
}

// Waits for `events` on `fd` for up to `ms`; true when ready (or the socket errored or hung up).
bool wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  const int n = ::poll(&p, 1, ms);
  return n > 0;
}

}  // namespace

ScriptedPeer::ScriptedPeer(const TempDir& dir, std::vector<Reply> script, const std::string& socket_name)
    : path_(dir.file(socket_name)), script_(std::move(script)) {
  if (script_.empty()) throw std::invalid_argument("a peer needs at least one reply");
  // Non-blocking, so the final drain of queued connections ends when the queue is empty.
  auto listener = listen_unix(path_, 128, SOCK_NONBLOCK);
  if (!listener) throw std::runtime_error("scripted peer: " + listener.error().chain());
  listener_ = std::move(*listener);
  thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() { stop(); }

void ScriptedPeer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_.valid()) {
    listener_.reset();
    ::unlink(path_.c_str());
  }
}

std::size_t ScriptedPeer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<std::string> ScriptedPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool ScriptedPeer::all_requests_identical() const {
  std::lock_guard lock(mutex_);
  return identical_;
}

void ScriptedPeer::record(std::string request) {
  std::lock_guard lock(mutex_);
  if (!any_request_) {
    any_request_ = true;
    first_request_ = request;
  } else if (request != first_request_) {
    identical_ = false;
  }
  if (requests_.size() < MAX_KEPT_REQUESTS) requests_.push_back(std::move(request));
}

void ScriptedPeer::serve() {
  while (!stopping_) {
    if (!wait_for(listener_.get(), POLLIN, SLICE_MS)) continue;
    Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (connection.valid()) serve_one(std::move(connection));
  }
  // Connections still queued at stop are read, not answered, so nothing a client sent is missed.
  for (;;) {
    Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!connection.valid()) break;
    serve_one(std::move(connection));
  }
}

void ScriptedPeer::serve_one(Fd connection) {
  const int fd = connection.get();
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    index = connections_++;
  }
  const Reply& reply = script_[index < script_.size() ? index : script_.size() - 1];

  std::string request;
  bool client_closed = false;
  // Once stopping, wait only briefly for bytes still in flight.
  int idle_slices = 0;
  while (request.find('\n') == std::string::npos) {
    if (stopping_ && idle_slices >= 5) break;
    if (!wait_for(fd, POLLIN, SLICE_MS)) {
      ++idle_slices;
      continue;
    }
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      client_closed = true;
      break;
    }
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t newline = request.find('\n');
  if (newline != std::string::npos) request.resize(newline + 1);
  const std::string id = request_id_of(request);
  if (!request.empty()) record(std::move(request));
  if (stopping_ || client_closed || reply.kind == Reply::Kind::Close) return;

  const std::string bytes = substitute_id(reply.bytes, id);
  if (reply.kind == Reply::Kind::SendByteByByte) {
    for (std::size_t sent = 0; sent < bytes.size() && !stopping_;) {
      if (!wait_for(fd, POLLOUT, SLICE_MS)) continue;
      const ssize_t n = ::send(fd, bytes.data() + sent, 1, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;  // the client went away
      ++sent;
      // A pause between single bytes makes the client see them in separate reads.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else if (!bytes.empty()) {
    // Written whole on a blocking socket: the client is a hook process, which reads the reply or
    // ends (at the latest when its runner kills it), so the write ends either way. Its failure
    // (the client went away) is what the test looks at, not ours.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    (void)vesk_tui_core::platform::write_all(fd, bytes);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  if (reply.hold_after) {
    while (!stopping_) {
      if (!wait_for(fd, POLLIN, SLICE_MS)) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
  }
}

}  // namespace vesk_test
