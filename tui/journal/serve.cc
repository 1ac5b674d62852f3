// vesk-tui-journal serve: the local journal server for vesk-tui-hook, for demos and tests.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tui/journal/subcommands.h"
#include "tui/server/journal.h"
#include "tui/server/listener.h"
#include "tui/server/options.h"
#include "tui/server/printer.h"
#include "tui/server/server.h"

namespace vesk_tui_journal {

namespace {

// How long a stop waits for output that is still queued.
constexpr std::chrono::milliseconds STOP_PRINT_GRACE(1000);

int fail_start(const std::string& message) {
  print_error(message);
  return EXIT_USAGE;
}

}  // namespace

int run_serve(const Args& given) {
  using namespace vesk_tui_server;
  Args args = given;
  const char* default_journal = std::getenv(JOURNAL_ENV);
  if (default_journal != nullptr && *default_journal != '\0' &&
      std::find(args.begin(), args.end(), "--journal") == args.end())
    args.insert(args.begin(), {"--journal", default_journal});
  auto options = parse_server_options(args);
  if (!options) {
    print_error(options.error().chain());
    std::fputs(SERVER_USAGE, stderr);
    return EXIT_USAGE;
  }
  if (options->help) {
    std::fputs(SERVER_USAGE, stdout);
    return EXIT_OK;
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
  if (auto mode = (*journal)->shared_mode()) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(*mode));
    print_note("journal " + options->journal_path + " is open to group or others (mode " + octal +
               "); its records hold agent data");
  }
  if ((*journal)->truncated_tail_lines() != 0)
    print_note("cut off an unterminated last line of " + options->journal_path);
  auto listener = Listener::bind(options->socket_path);
  if (!listener) return fail_start(listener.error().chain());

  // From here on nothing waits on standard output or error: a reader that stopped reading must
  // hold up neither an acknowledgement nor the stop.
  LinePrinter events(STDOUT_FILENO);
  LinePrinter notes(STDERR_FILENO);
  notes.print(message_line("listening on " + options->socket_path + ", journal " + options->journal_path + " (" +
                           std::to_string((*journal)->records()) + " records)"));
  Server server(*options, **journal, events, notes);
  auto served = server.serve(listener->fd(), stop_fd);
  { Listener closed = std::move(*listener); }  // no new client waits on a server that is leaving
  events.stop(STOP_PRINT_GRACE);
  if (const std::uint64_t dropped = events.take_dropped(); dropped != 0)
    notes.print(message_line("dropped " + std::to_string(dropped) + " event lines: standard output was blocked"));
  notes.print(message_line(served ? std::string("stopped") : served.error().chain()));
  notes.stop(STOP_PRINT_GRACE);
  return served ? EXIT_OK : EXIT_USAGE;
}

}  // namespace vesk_tui_journal
