#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/json_literal.h"
#include "tests/support/temp_dir.h"
#include "tui-core/json/json.h"

namespace vesk_test {

using vesk_tui_core::Json;
using vesk_tui_core::JsonDocument;

using vesk_test::TempDir;

std::string read_file(const std::string& path);
std::vector<std::string> read_lines(const std::string& path);

// The output of a finished child process.
struct Finished {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` with `stdin_bytes` on standard input and extra environment entries ("NAME=value",
// each replacing an inherited one of the same name), killing it after `limit`.
Finished run_process(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                     const std::vector<std::string>& env, std::chrono::milliseconds limit);

// The journal server (`vesk-tui-journal serve`) run as a child process; stopped (SIGTERM, then
// SIGKILL) when destroyed.
class ServerProcess {
 public:
  // Starts the server with `--socket dir/s.sock --journal dir/journal.jsonl` and `extra` options.
  // Waits until it accepts connections unless `wait_ready` is false. The server's standard output
  // is `stdout_fd` when one is given (out() then reads nothing), else a file.
  ServerProcess(const TempDir& dir, std::vector<std::string> extra = {}, bool wait_ready = true,
                int stdout_fd = -1);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Sends `signal` and waits (bounded) for the exit; returns the exit status, or -1.
  int stop(int signal);
  // Waits (bounded) for the server to exit by itself; returns the exit status, or -1.
  int wait_exit(std::chrono::milliseconds limit);
  bool ready() const { return ready_; }

  const std::string& socket() const { return socket_; }
  const std::string& journal() const { return journal_; }
  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  int status_ = -1;
  std::string socket_, journal_, out_path_, err_path_;
};

// A connected client socket, closed when destroyed; every wait is bounded.
class Client {
 public:
  explicit Client(const std::string& socket_path);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool connected() const { return fd_ >= 0; }
  // Writes all of `bytes`; false when the server closed first.
  bool send(const std::string& bytes);
  // Reads up to and including the first line feed, or until the server closes or `limit` passes.
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the server closes the connection within `limit`.
  bool closed_by_server(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
};

// One request, one response line (empty when the server closed without one).
std::string exchange(const std::string& socket_path, const std::string& line);

// A JournalIngressEvent as the hook writes one.
JsonDocument sample_event(const std::string& kind = "agent.turn.completed");
// A session.journal.append request line, line feed included.
std::string request_line(const std::string& id, const std::string& key, const Json& event);
std::string request_line(const std::string& id, const std::string& key, const JsonDocument& event);
std::string request_line(const Json& envelope);
JsonDocument sample_envelope(const std::string& id, const std::string& key, const Json& event);

}  // namespace vesk_test
