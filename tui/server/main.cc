// vesk-tui-journal-server: a local journal server for vesk-tui-hook, for demos and tests.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tui/server/journal.h"
#include "tui/server/listener.h"
#include "tui/server/options.h"
#include "tui/server/server.h"

namespace {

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
  if ((*journal)->truncated_tail_lines() != 0)
    std::fprintf(stderr, "vesk-tui-journal-server: cut off an unterminated last line of %s\n",
                 options->journal_path.c_str());
  auto listener = Listener::bind(options->socket_path);
  if (!listener) return fail_start(listener.error().chain());

  std::fprintf(stderr, "vesk-tui-journal-server: listening on %s, journal %s (%llu records)\n",
               options->socket_path.c_str(), options->journal_path.c_str(),
               static_cast<unsigned long long>((*journal)->records()));
  Server server(*options, **journal, stdout, stderr);
  auto served = server.serve(listener->fd(), stop_fd);
  if (!served) return fail_start(served.error().chain());
  std::fprintf(stderr, "vesk-tui-journal-server: stopped\n");
  return 0;
}
