/*
 * Starts the journal server as a child and, if asked, polls its socket until a connection
 * succeeds. Running out of time or an early exit does not throw, so a test has to check ready()
 * before relying on the server.
 */
#include "tests/support/server_process.h"

#include <thread>

#include "tests/support/programs.h"
#include "tests/support/unix_socket.h"

namespace vesk_test {

using namespace std::chrono_literals;

ServerProcess::ServerProcess(const TempDir& dir, std::vector<std::string> extra, bool wait_ready, int stdout_fd)
    : socket_(dir.file("s.sock")), journal_(dir.file("journal.jsonl")) {
  Command command;
  command.argv = {journal_program(), "serve", "--socket", socket_, "--journal", journal_};
  // Options given twice take the last value, so `extra` may replace the journal or socket.
  for (std::string& e : extra) command.argv.push_back(std::move(e));
  process_ = std::make_unique<ChildProcess>(command, stdout_fd);
  if (!wait_ready) return;
  // The steady clock keeps the limit at ten seconds even if the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The probing connection is dropped at once, so the server sees a client that sends nothing.
    if (connect_unix(socket_)) {
      ready_ = true;
      return;
    }
    if (process_->wait(0ms)) return;  // it ended instead
    std::this_thread::sleep_for(10ms);
  }
}

int ServerProcess::wait_exit(std::chrono::milliseconds limit) { return process_->wait(limit).value_or(-1); }

int ServerProcess::stop(int signal) { return process_->stop(signal); }

}  // namespace vesk_test
