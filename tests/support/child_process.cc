/*
 * Starts a child program with posix_spawn, hands it a prepared standard input and collects what it
 * writes. Input and output go through unlinked temporary files instead of pipes, so neither side
 * blocks on a full buffer and output can be read while the child runs. The constructor spawns,
 * wait() polls for the exit and stop() forces it; pid_ is positive only until the child has been
 * reaped, and status_ holds the result from then on. run() ties these together under a time limit.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tui-core/platform/fd.h"

extern char** environ;

namespace vesk_test {
namespace {

using vesk_tui_core::platform::Fd;
using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(const std::string& what, int error = errno) {
  throw std::system_error(error, std::generic_category(), what);
}

// Moves `fd` to a number of at least 3 with close-on-exec, so it never collides with 0, 1 or 2
// (the test runner may start us with some of them closed) and never leaks into another child.
Fd high_fd(int fd, const std::string& what) {
  if (fd < 0) throw_errno(what);
  // Closes the original on return and on a throw alike, so the caller holds only the duplicate.
  Fd owned(fd);
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw_errno("fcntl");
  return Fd(moved);
}

// A file already removed, for the child to read or write through its descriptor.
Fd unnamed_file() {
  // A writable array, because mkostemp fills in the X characters in place and unlink then needs
  // the resulting name.
  char path[] = "/tmp/vesk-child-XXXXXX";
  Fd fd = high_fd(::mkostemp(path, O_CLOEXEC), "mkostemp");
  ::unlink(path);
  return fd;
}

std::string contents(const Fd& fd) {
  std::string bytes;
  if (!fd.valid()) return bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    // pread leaves the file offset alone. The child's descriptor shares that offset, so a plain
    // read or a seek here would move the place where its next write lands.
    const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

// The comparison includes the equals sign, so only whole names match: given "PATH=/bin", the entry
// "PATHEXT=x" stays because "PATHE" differs from "PATH=".
bool starts_with_name_of(const std::string& entry, const std::string& other) {
  const std::size_t eq = other.find('=');
  return eq != std::string::npos && entry.compare(0, eq + 1, other, 0, eq + 1) == 0;
}

std::vector<std::string> environment_of(const Command& command) {
  std::vector<std::string> env;
  if (command.env_kind == Command::Env::Inherit) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      // The child sees only the hook variables each test sets.
      if (entry.rfind("VESK_TUI_", 0) == 0 || entry.rfind("GROK_HOOK_EVENT=", 0) == 0) continue;
      if (std::any_of(command.env.begin(), command.env.end(),
                      [&](const std::string& given) { return starts_with_name_of(entry, given); }))
        continue;
      env.push_back(entry);
    }
    env.insert(env.end(), command.env.begin(), command.env.end());
    return env;
  }
  env = command.env;
  // Sanitizer settings only tune an instrumented build; they change nothing the tests observe.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const std::string entry = std::string(name) + "=";
    const bool given = std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(entry, 0) == 0; });
    if (const char* value = std::getenv(name); value != nullptr && !given) env.push_back(entry + value);
  }
  return env;
}

}  // namespace

ChildProcess::ChildProcess(const Command& command, int stdout_fd) {
  if (command.argv.empty()) throw std::invalid_argument("a command needs a program");
  if (command.stdin_kind == Command::Stdin::Bytes) {
    in_ = unnamed_file();
    // Writing leaves the shared offset at the end of the bytes, so it is put back to 0 afterwards;
    // otherwise the child would see end of file at once.
    if (auto written = vesk_tui_core::platform::write_all(in_.get(), command.stdin_bytes); !written)
      throw_errno("write standard input", written.error().os_error());
    ::lseek(in_.get(), 0, SEEK_SET);
  } else if (command.stdin_kind == Command::Stdin::Directory) {
    in_ = high_fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "open /");
  }
  out_ = unnamed_file();
  err_ = unnamed_file();
  Fd given_out;
  if (stdout_fd >= 0) given_out = high_fd(::fcntl(stdout_fd, F_DUPFD_CLOEXEC, 3), "dup");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The sources are all numbered 3 or higher, so filling 0, 1 and 2 in turn cannot overwrite one
  // that is still needed. The duplicates lose close-on-exec, while the originals close in the
  // child at exec.
  if (in_.valid()) {
    posix_spawn_file_actions_adddup2(&actions, in_.get(), 0);
  } else {
    posix_spawn_file_actions_addclose(&actions, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, given_out.valid() ? given_out.get() : out_.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_.get(), 2);
  // The child must not inherit signals blocked by the test runner.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The empty mask takes effect only with this flag set.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = environment_of(command);
  std::vector<char*> envp;
  // These pointers refer into `env`, which is complete by now and must neither grow nor go away
  // before the spawn.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // posix_spawn returns its error number instead of setting errno, hence the explicit argument to
  // throw_errno below. It does not search PATH, so argv[0] has to be a path.
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    pid_ = -1;
    throw_errno("posix_spawn " + command.argv[0], spawned);
  }
}

ChildProcess::~ChildProcess() { stop(SIGTERM); }

// Polls every 2 ms and checks the child before the clock, so even a limit of zero notices a child
// that has already ended. Death by a signal, or a waitpid failure other than EINTR, is stored as
// -1; later calls return the stored status.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ < 0) return status_;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      status_ = done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int ChildProcess::stop(int signal, std::chrono::milliseconds limit) {
  // Besides making a second stop harmless, this keeps -1 away from kill and waitpid, where it
  // would mean every process that may be signalled and any child.
  if (pid_ < 0) return status_;
  ::kill(pid_, signal);
  if (auto exited = wait(limit)) return *exited;
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this wait has no limit; it also reaps the child, which would
  // otherwise remain a zombie.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  status_ = -1;
  return status_;
}

std::string ChildProcess::out() const { return contents(out_); }

std::string ChildProcess::err() const { return contents(err_); }

off_t ChildProcess::stdin_consumed() const {
  // The child's descriptor 0 shares this one's offset.
  return in_.valid() ? ::lseek(in_.get(), 0, SEEK_CUR) : 0;
}

Finished run(const Command& command, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  ChildProcess child(command);
  Finished finished;
  std::optional<int> status = child.wait(limit);
  if (!status) {
    finished.killed = true;
    status = child.stop(SIGKILL);
  }
  finished.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The child has been reaped on both paths by now, so its files hold everything it wrote itself.
  finished.exit_status = *status;
  finished.out = child.out();
  finished.err = child.err();
  if (command.stdin_kind == Command::Stdin::Bytes) finished.stdin_consumed = child.stdin_consumed();
  return finished;
}

Finished run_process(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                     const std::vector<std::string>& env, std::chrono::milliseconds limit) {
  // stdin_kind keeps its default of Bytes, so an empty `stdin_bytes` gives the child an immediate
  // end of file, not a closed descriptor.
  Command command;
  command.argv = argv;
  command.env = env;
  command.stdin_bytes = stdin_bytes;
  return run(command, limit);
}

}  // namespace vesk_test
