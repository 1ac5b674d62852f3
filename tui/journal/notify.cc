// vesk-tui-journal notify: a signal each time an agent begins to wait for the user, without a screen.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "tui-core/text.h"
#include "tui/journal/caught_signals.h"
#include "tui/journal/subcommands.h"
#include "tui/journal/terminal.h"
#include "tui/journal/view/wait_follower.h"
#include "tui/journal/view/wait_signal.h"

namespace vesk_tui_journal {

const char* const NOTIFY_USAGE =
    "usage: vesk-tui-journal notify [--journal FILE] [--from URL] [--agent A] [--no-bell]\n"
    "                               [--notify] [--on-wait PROGRAM] [--grace MS]\n"
    "Follows the journal without a screen (for a user service or a second terminal) and, each time\n"
    "an agent waits for you (an approval, an answer, a plan review) for longer than the grace,\n"
    "prints one line saying who waits for what, and signals it. Waits already in the journal when\n"
    "it starts are not signalled (its first line says how many there are). Runs until interrupted.\n"
    "  --journal FILE     the journal (default: $VESK_TUI_JOURNAL)\n"
    "  --from URL         the team's PostgreSQL database instead (no password in URL: it comes\n"
    "                     from ~/.pgpass, PGPASSFILE or PGPASSWORD): the trees active in the last\n"
    "                     hour, then new rows as it announces them; each wait names its machine\n"
    "  --agent A          only waits of the agent A\n"
    "  --no-bell          do not ring the terminal's bell (rung only when the output is a terminal)\n"
    "  --notify           also send the terminal's desktop notification (OSC 9 and OSC 777)\n"
    "  --on-wait PROGRAM  run PROGRAM (no shell, no arguments) once per wait, stopped after 10 s;\n"
    "                     it gets VESK_WAIT_AGENT, _WHAT, _TOOL, _FOLDER, _SESSION, _NODE, _TREE\n"
    "                     and _SUB_AGENT (and _MACHINE with --from), and the wait as one JSON line\n"
    "                     on its standard input: agent texts, each cut at 1 KiB, escaped; at most\n"
    "                     4 run at once, later waits make one run with their number in\n"
    "                     VESK_WAIT_COUNT and \"count\"\n"
    "  --grace MS         print and signal a wait only once it has been open MS milliseconds\n"
    "                     (default 1000), so a wait answered at once is never reported\n";

namespace {

constexpr OptionSpec NOTIFY_OPTIONS[] = {
    {"--journal", true}, {"--agent", true}, {"--no-bell", false}, {"--notify", false}, {"--on-wait", true},
    {"--from", true}, {"--grace", true},
};

std::string clock_time(std::int64_t now_ms) {
  const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &utc);
  return text;
}

CommandResult<int> notify(const Args& args, Environment& env) {
  const auto options = command_options(args, NOTIFY_OPTIONS, "notify", NOTIFY_USAGE);
  if (!options) return tl::unexpected(options.error());
  auto signals = WaitSignals::from_options(*options, "notify", is_terminal(stdout));
  if (!signals) return tl::unexpected(signals.error());
  auto started = WaitFollower::start(*options, "notify", print_note, env);
  if (!started) return tl::unexpected(started.error());
  WaitFollower& follower = **started;
  auto caught = CaughtSignals::install({SIGINT, SIGTERM, SIGHUP});
  if (!caught) return tl::unexpected(caught.error());

  const std::string home = env.home().value_or("");
  // Says it is ready: waits from here on are signalled.
  const std::string ready = "following " + vesk_tui_core::escape_unprintable(follower.path()) + "; " +
                            std::to_string(follower.watch().waits().size()) + " waiting already\n";
  std::fwrite(ready.data(), 1, ready.size(), stdout);
  std::fflush(stdout);

  for (;;) {
    pollfd both[] = {{follower.fd(), POLLIN, 0}, {follower.history_fd(), POLLIN, 0}, {caught->fd(), POLLIN, 0}};
    if (::poll(both, 3, signals->poll_timeout(-1, env.now_ms())) < 0 && errno != EINTR)
      return failed("poll: " + std::string(std::strerror(errno)));
    // Ctrl-C ends here, so the --on-wait programs still running are killed on the way out.
    if ((both[2].revents & POLLIN) != 0 && !caught->take().empty()) return EXIT_OK;
    if ((both[1].revents & POLLIN) != 0) {
      auto whole = follower.on_history(print_note);
      if (!whole) return tl::unexpected(whole.error());
    }
    signals->collect(print_note);
    if ((both[0].revents & POLLIN) != 0) {
      auto begun = follower.waits_begun(print_note);
      if (!begun) return tl::unexpected(begun.error());
      signals->begin(*begun, env.now_ms());
    }
    for (const Wait& wait : signals->due(follower.watch().waits(), env.now_ms())) {
      const std::string line =
          signals->terminal_bytes(wait) + clock_time(env.now_ms()) + "  " + wait_summary(wait, home) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      signals->run_program(wait, print_note);
    }
  }
}

}  // namespace

int run_notify(const Args& args, Environment& env) { return finish(notify(args, env)); }

}  // namespace vesk_tui_journal
