#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vesk_test {

// The journal server (`vesk-tui-journal serve`) run as a child process on a socket in a test's
// directory; stopped (SIGTERM, then SIGKILL) when destroyed.
class ServerProcess {
 public:
  // Starts the server with `--socket dir/s.sock --journal dir/journal.jsonl` and `extra` options.
  // Waits until it accepts connections unless `wait_ready` is false. The server's standard output
  // is `stdout_fd` when one is given (out() then reads nothing).
  ServerProcess(const TempDir& dir, std::vector<std::string> extra = {}, bool wait_ready = true,
                int stdout_fd = -1);

  // Sends `signal` and waits (bounded) for the exit; returns the exit status, or -1.
  int stop(int signal);
  // Waits (bounded) for the server to exit by itself; returns the exit status, or -1.
  int wait_exit(std::chrono::milliseconds limit);
  bool ready() const { return ready_; }

  const std::string& socket() const { return socket_; }
  const std::string& journal() const { return journal_; }
  std::string out() const { return process_->out(); }
  std::string err() const { return process_->err(); }

 private:
  std::string socket_, journal_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace vesk_test
