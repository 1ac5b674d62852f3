#include "tests/hook_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace vesk_e2e {
namespace {

constexpr auto kKillAfter = std::chrono::seconds(10);

[[noreturn]] void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Moves `fd` to a number of at least 3 with close-on-exec, so it never collides with 0, 1 or 2
// (the test runner may start us with some of them closed) and never leaks into another child.
int high_fd(int fd) {
  if (fd < 0) throw_errno("open");
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (moved < 0) throw_errno("fcntl");
  return moved;
}

std::string write_input_file(const std::string& work_dir, const std::string& bytes) {
  const std::string path = work_dir + "/stdin";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw_errno("open " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_errno("write " + path);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

}  // namespace

HookResult run_hook(const HookCall& call, const std::string& work_dir) {
  int stdin_fd = -1;
  if (call.stdin_kind == HookCall::Stdin::Bytes) {
    stdin_fd = high_fd(::open(write_input_file(work_dir, call.stdin_bytes).c_str(), O_RDONLY));
  } else if (call.stdin_kind == HookCall::Stdin::Directory) {
    stdin_fd = high_fd(::open(work_dir.c_str(), O_RDONLY | O_DIRECTORY));
  }
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw_errno("pipe");
  for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) *fd = high_fd(*fd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addclose(&actions, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(VESK_HOOK_BINARY));
  for (const std::string& a : call.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = call.env;
  // Sanitizer settings only tune an instrumented build; they change nothing the tests observe.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, VESK_HOOK_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    errno = spawned;
    throw_errno(std::string("posix_spawn ") + VESK_HOOK_BINARY);
  }

  HookResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  const auto kill_at = start + kKillAfter;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.killed = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) throw_errno("poll");
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  // Closed pipes do not prove the process ended: keep the same bound on the wait itself.
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, result.killed ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw_errno("waitpid");
    if (done == 0 && std::chrono::steady_clock::now() >= kill_at) {
      ::kill(pid, SIGKILL);
      result.killed = true;
    } else if (done == 0) {
      ::usleep(2000);
    }
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (stdin_fd >= 0) {
    result.stdin_consumed = ::lseek(stdin_fd, 0, SEEK_CUR);
    ::close(stdin_fd);
  }
  return result;
}

}  // namespace vesk_e2e
