#include "tests/scripted_peer.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vesk_e2e {
namespace {

// Short poll slices keep every wait responsive to stop().
constexpr int kSliceMs = 20;

[[noreturn]] void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string request_id_of(const std::string& request) {
  static const std::string prefix = "{\"id\":\"";
  if (request.compare(0, prefix.size(), prefix) != 0) return {};
  const std::size_t end = request.find('"', prefix.size());
  return end == std::string::npos ? std::string() : request.substr(prefix.size(), end - prefix.size());
}

std::string substitute_id(const std::string& bytes, const std::string& id) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = bytes.find("{id}", from);
    if (at == std::string::npos) break;
    out.append(bytes, from, at - from);
    out += id;
    from = at + 4;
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
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) throw std::invalid_argument("socket path too long: " + path_);
  std::memcpy(addr.sun_path, path_.data(), path_.size());
  // Non-blocking, so the final drain of queued connections ends when the queue is empty.
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw_errno("socket");
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 128) != 0) {
    const int saved = errno;
    ::close(listen_fd_);
    errno = saved;
    throw_errno("bind/listen " + path_);
  }
  thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() { stop(); }

void ScriptedPeer::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
    listen_fd_ = -1;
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
  if (requests_.size() < kMaxKeptRequests) requests_.push_back(std::move(request));
}

void ScriptedPeer::serve() {
  while (!stopping_) {
    if (!wait_for(listen_fd_, POLLIN, kSliceMs)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) serve_one(fd);
  }
  // Connections still queued at stop are read, not answered, so nothing a client sent is missed.
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    serve_one(fd);
  }
}

void ScriptedPeer::serve_one(int fd) {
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
    if (!wait_for(fd, POLLIN, kSliceMs)) {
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

  if (!stopping_ && !client_closed && reply.kind != Reply::Kind::Close) {
    const std::string bytes = substitute_id(reply.bytes, id);
    const bool one_at_a_time = reply.kind == Reply::Kind::SendByteByByte;
    std::size_t sent = 0;
    while (sent < bytes.size() && !stopping_) {
      if (!wait_for(fd, POLLOUT, kSliceMs)) continue;
      const std::size_t want = one_at_a_time ? 1 : bytes.size() - sent;
      const ssize_t n = ::send(fd, bytes.data() + sent, want, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;  // the client went away
      sent += static_cast<std::size_t>(n);
      // A pause between single bytes makes the client see them in separate reads.
      if (one_at_a_time) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (reply.hold_after) {
      while (!stopping_) {
        if (!wait_for(fd, POLLIN, kSliceMs)) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      }
    }
  }
  ::close(fd);
}

}  // namespace vesk_e2e
