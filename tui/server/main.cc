// vesk-tui-journal-server: a local journal server for vesk-tui-hook, for demos and tests.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tui/server/journal.h"
#include "tui/server/listener.h"
#include "tui/server/options.h"
#include "tui/server/printer.h"
#include "tui/server/server.h"

namespace {

// How long a stop waits for output that is still queued.
constexpr std::chrono::milliseconds STOP_PRINT_GRACE(1000);

int fail_start(const std::string& message) {
  std::fprintf(stderr, "vesk-tui-journal-server: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk_tui_server;
  auto options = parse_server_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "vesk-tui-journal-server: %s\n%s", options.error().chain().c_str(), SERVER_USAGE);
    return 2;
  }
  if (options->help) {
    std::fputs(SERVER_USAGE, stdout);
    return 0;
  }

  // Blocked before any thread starts, so every thread inherits the mask and only signalfd sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0) return fail_start(std::strerror(errno));
  int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (stop_fd < 0) return fail_start(std::string("signalfd: ") + std::strerror(errno));
  signal(SIGPIPE, SIG_IGN);

  auto journal = Journal::open(options->journal_path);
  if (!journal) return fail_start(journal.error().chain());
  if (auto mode = (*journal)->shared_mode())
    std::fprintf(stderr,
                 "vesk-tui-journal-server: journal %s is open to group or others (mode %04o); its records hold "
                 "agent data\n",
                 options->journal_path.c_str(), *mode);
  if ((*journal)->truncated_tail_lines() != 0)
    std::fprintf(stderr, "vesk-tui-journal-server: cut off an unterminated last line of %s\n",
                 options->journal_path.c_str());
  auto listener = Listener::bind(options->socket_path);
  if (!listener) return fail_start(listener.error().chain());

  // From here on nothing waits on standard output or error: a reader that stopped reading must
  // hold up neither an acknowledgement nor the stop.
  LinePrinter events(STDOUT_FILENO);
  LinePrinter notes(STDERR_FILENO);
  notes.print("vesk-tui-journal-server: listening on " + options->socket_path + ", journal " +
              options->journal_path + " (" + std::to_string((*journal)->records()) + " records)\n");
  Server server(*options, **journal, events, notes);
  auto served = server.serve(listener->fd(), stop_fd);
  { Listener closed = std::move(*listener); }  // no new client waits on a server that is leaving
  events.stop(STOP_PRINT_GRACE);
  if (const std::uint64_t dropped = events.take_dropped(); dropped != 0)
    notes.print("vesk-tui-journal-server: dropped " + std::to_string(dropped) +
                " event lines: standard output was blocked\n");
  notes.print(served ? std::string("vesk-tui-journal-server: stopped\n")
                     : "vesk-tui-journal-server: " + served.error().chain() + "\n");
  notes.stop(STOP_PRINT_GRACE);
  return served ? 0 : 2;
}
