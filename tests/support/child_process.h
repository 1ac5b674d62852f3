#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tui-core/platform/fd.h"

namespace vesk_test {

// What a child process is started with.
struct Command {
  std::vector<std::string> argv;  // argv[0] is the program's path; any bytes but NUL
  std::vector<std::string> env;   // "NAME=value" entries
  // Only: `env` is the whole environment, plus the sanitizer settings of an instrumented build.
  // Inherit: this process's environment less the hook's own variables (VESK_TUI_*,
  // GROK_HOOK_EVENT), with `env` replacing entries of the same name.
  enum class Env { Only, Inherit } env_kind = Env::Inherit;
  // Bytes: `stdin_bytes` served from a regular file, so what the child read can be measured.
  // Closed: descriptor 0 closed. Directory: a directory, whose read() fails with EISDIR.
  enum class Stdin { Bytes, Closed, Directory } stdin_kind = Stdin::Bytes;
  std::string stdin_bytes;
};

// A child process that has ended.
struct Finished {
  int exit_status = -1;  // -1 when it did not exit normally
  bool killed = false;   // still running when its time was up, so it was killed
  std::string out;
  std::string err;
  double seconds = 0;        // from start to exit
  off_t stdin_consumed = 0;  // bytes read from standard input (Stdin::Bytes)
};

// A child process started from a Command, its standard output and error each in a file of its
// own (removed already, so nothing is left behind); stopped with SIGTERM, then SIGKILL, when
// destroyed. Throws std::system_error when it cannot be started.
class ChildProcess {
 public:
  // Starts `command`. Its standard output goes to `stdout_fd` instead when one is given (a copy
  // of the descriptor is kept until the child has ended; out() then reads nothing).
  explicit ChildProcess(const Command& command, int stdout_fd = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits at most `limit` for the exit: the exit status (-1 for no normal exit), or nullopt while
  // it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Sends `signal` and waits for the exit, killing it when it has not ended within `limit`;
  // returns the exit status, or -1.
  int stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool running() const { return pid_ > 0; }

  // What it wrote so far.
  std::string out() const;
  std::string err() const;
  // Bytes it has read from standard input (Stdin::Bytes), also after its exit.
  off_t stdin_consumed() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  vesk_tui_core::platform::Fd in_, out_, err_;
};

// Runs `command` to the end, killing it once `limit` has passed.
Finished run(const Command& command, std::chrono::milliseconds limit);

// Runs `argv` with `stdin_bytes` on standard input and this process's environment less the hook's
// own variables, `env` entries ("NAME=value") replacing those of the same name.
Finished run_process(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                     const std::vector<std::string>& env, std::chrono::milliseconds limit);

}  // namespace vesk_test
