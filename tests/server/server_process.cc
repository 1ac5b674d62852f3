/*
 * Lets tests run programs as child processes and talk to the journal server over a Unix socket.
 * spawn starts a child with its standard streams redirected and wait_for polls until it exits;
 * run_process and ServerProcess are built on these two. ServerProcess holds the child's pid until
 * the child is done with and then -1, after which no more signals are sent. Client connects to a
 * socket path and exchanges lines, and the sample functions build the requests to send.
 */
#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vesk_test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Returns the pid without waiting, so the caller has to reap the child, here through wait_for.
// When out_fd is 0 or more, standard output goes there and out_path is not used.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            const std::string& in_path, const std::string& out_path, const std::string& err_path,
            int out_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // The child sees only the hook variables each test sets, and the test's value of any other
    // variable it sets (PATH, say).
    if (entry.rfind("VESK_TUI_", 0) == 0 || entry.rfind("GROK_HOOK_EVENT=", 0) == 0) continue;
    // The name keeps its '=', so a test that sets PATH replaces PATH but leaves a variable such as
    // PATHEXT alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    if (std::any_of(extra_env.begin(), extra_env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; }))
      continue;
    env_strings.push_back(entry);
  }
  for (const std::string& e : extra_env) env_strings.push_back(e);
  // Pointers are taken only once env_strings is complete, because adding a string can move the
  // others and leave earlier pointers dangling.
  std::vector<char*> env;
  for (std::string& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  // The child must not inherit signals blocked by the test runner.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without this flag the empty mask set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Waits for `pid` at most `limit`; the exit status, or -1 for no normal exit, or nullopt if running.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
  // The child is polled before the clock is checked, so a limit of 0 ms still looks once. A child
  // found to have exited is reaped by that call, and its pid must not be waited for or signalled
  // again.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

int connect_to(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the ending zero that the zeroed address supplies: where sun_path
  // has 108 bytes, as on Linux, 107 is the longest path accepted.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Finished run_process(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                     const std::vector<std::string>& env, std::chrono::milliseconds limit) {
  TempDir dir;
  // The temporary stream is closed at the end of this statement, so the input is written out
  // before the child opens it. Using files for output means a child cannot block on a full pipe.
  std::ofstream(dir.file("stdin"), std::ios::binary) << stdin_bytes;
  pid_t pid = spawn(argv, env, dir.file("stdin"), dir.file("stdout"), dir.file("stderr"));
  Finished finished;
  auto status = wait_for(pid, limit);
  if (!status) {
    ::kill(pid, SIGKILL);
    status = wait_for(pid, 5s);
  }
  finished.exit_status = status.value_or(-1);
  finished.out = read_file(dir.file("stdout"));
  finished.err = read_file(dir.file("stderr"));
  return finished;
}

ServerProcess::ServerProcess(const TempDir& dir, std::vector<std::string> extra, bool wait_ready, int stdout_fd)
    : socket_(dir.file("s.sock")),
      journal_(dir.file("journal.jsonl")),
      out_path_(dir.file("server.out")),
      err_path_(dir.file("server.err")) {
  std::vector<std::string> argv = {VESK_JOURNAL_BINARY, "serve", "--socket", socket_, "--journal", journal_};
  for (std::string& e : extra) argv.push_back(std::move(e));
  // Options given twice take the last value, so `extra` may replace the journal or socket.
  pid_ = spawn(argv, {}, "/dev/null", out_path_, err_path_, stdout_fd);
  if (!wait_ready) return;
  // Ready means that a connect succeeded, not just that the socket file exists. If the 10 seconds
  // run out, the constructor returns without setting ready_ and the child keeps running.
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    int fd = connect_to(socket_);
    if (fd >= 0) {
      ::close(fd);
      ready_ = true;
      return;
    }
    if (auto exited = wait_for(pid_, 0ms)) {
      status_ = *exited;
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

ServerProcess::~ServerProcess() { stop(SIGTERM); }

int ServerProcess::wait_exit(std::chrono::milliseconds limit) {
  if (pid_ < 0) return status_;
  // On a timeout pid_ is kept and the earlier status_ is returned, so the child can still be
  // waited for or stopped.
  if (auto exited = wait_for(pid_, limit)) {
    status_ = *exited;
    pid_ = -1;
  }
  return status_;
}

// Gives the exit status, or -1 if the child did not exit normally. A child still running 10
// seconds after the signal is killed. A second call, such as the destructor's, only returns the
// stored status.
int ServerProcess::stop(int signal) {
  if (pid_ < 0) return status_;
  ::kill(pid_, signal);
  auto exited = wait_for(pid_, 10s);
  if (!exited) {
    ::kill(pid_, SIGKILL);
    wait_for(pid_, 5s);
    exited = -1;
  }
  pid_ = -1;
  status_ = *exited;
  return status_;
}

Client::Client(const std::string& socket_path) : fd_(connect_to(socket_path)) {
  if (fd_ >= 0) {
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

bool Client::send(const std::string& bytes) {
  std::string_view rest(bytes);
  while (!rest.empty()) {
    // One call may take only part of the bytes, so the loop sends the rest. MSG_NOSIGNAL makes a
    // closed peer an error return, where SIGPIPE could end the test program.
    ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Client::read_line(std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = Clock::now() + limit;
  char c;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    // The timeout shrinks to the time left: 2500000 microseconds become 2 seconds and 500001
    // microseconds. The added 1 keeps the value from being zero, which would mean waiting without
    // limit.
    timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000 + 1)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Reading one byte at a time leaves whatever follows the newline in the socket for the next
    // call. A close or timeout returns the text so far, without a newline.
    ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

bool Client::closed_by_server(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (Clock::now() < deadline) {
    timeval tv{0, 50000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Incoming data is thrown away, so lines still wanted must be read first. 0 is an orderly
    // close, EAGAIN is the 50 ms timeout passing, and an error such as a reset counts as closed.
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return true;
  }
  return false;
}

std::string exchange(const std::string& socket_path, const std::string& line) {
  Client client(socket_path);
  // An empty result can mean no connection, a failed send or no answer.
  if (!client.connected() || !client.send(line)) return "";
  return client.read_line();
}

JsonDocument sample_event(const std::string& kind) {
  // kind is pasted into the JSON text unescaped, so it must not hold quotes or backslashes.
  return json(R"({
    "kind": ")" + kind + R"(",
    "manifest_version": 1,
    "payload": {"adapter": {"id": "claude-code", "version": 1}, "format": "vesk.agent-hook.v1",
                "native": {"cwd": "/w", "session_id": "abc"}, "native_event": "Stop", "normalized": {}},
    "producer_id": "vesk_agent",
    "schema_version": 1,
    "sensitivity": "sensitive",
    "subjects": [{"id": "agenttree_4b08c1afb167544ab76ca333a39aea1d", "kind": "agent_tree"}]
  })");
}

JsonDocument sample_envelope(const std::string& id, const std::string& key, const Json& event) {
  JsonDocument envelope = json(R"({"operation":"session.journal.append","params":{"machine":"current",)"
                               R"("session":"current"},"protocol":"vesk.protocol/2","type":"request"})");
  set_at(envelope, {"id"}, id);
  set_at(envelope, {"idempotency_key"}, key);
  // The event is copied into the envelope's own arena, so the returned document does not depend on
  // the one the event came from.
  set_at(envelope, {"params", "event"}, envelope.arena().copy(event));
  return envelope;
}

std::string request_line(const Json& envelope) {
  std::string line = vesk_tui_core::to_compact(envelope);
  line += '\n';
  return line;
}

std::string request_line(const std::string& id, const std::string& key, const Json& event) {
  return request_line(sample_envelope(id, key, event).root());
}

std::string request_line(const std::string& id, const std::string& key, const JsonDocument& event) {
  return request_line(id, key, event.root());
}

}  // namespace vesk_test
