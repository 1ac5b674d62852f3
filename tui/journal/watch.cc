// vesk-tui-journal watch: who needs you now, and what every active agent does, on one live screen.
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include "tui/journal/caught_signals.h"
#include "tui/journal/subcommands.h"
#include "tui/journal/terminal.h"
#include "tui/journal/view/wait_follower.h"
#include "tui/journal/view/wait_signal.h"
#include "tui/journal/view/watch_screen.h"

namespace vesk_tui_journal {

const char* const WATCH_USAGE =
    "usage: vesk-tui-journal watch [--journal FILE] [--from URL] [--agent A] [--all] [--no-bell]\n"
    "                              [--notify] [--on-wait PROGRAM] [--grace MS]\n"
    "A live full-screen view of the journal. At the top, \"needs you\": one line per agent waiting\n"
    "for you, with its folder, the sub-agent, what it waits for and for how long. Below, the active\n"
    "trees with their agents indented and their states; finished trees and trees idle for over 30\n"
    "minutes are hidden until you press a. When an agent waits for longer than the grace, watch\n"
    "rings the bell.\n"
    "Keys: q quit, arrows or j/k move, Enter folds a tree, m mutes its signals (again: unmutes),\n"
    "a all trees, / filter, ? help.\n"
    "  --journal FILE     the journal (default: $VESK_TUI_JOURNAL)\n"
    "  --from URL         the team's PostgreSQL database instead (no password in URL: it comes\n"
    "                     from ~/.pgpass, PGPASSFILE or PGPASSWORD): the trees active in the last\n"
    "                     hour, then new rows as it announces them; each wait names its machine\n"
    "  --agent A          only trees of the agent A\n"
    "  --all              show finished and long-idle trees from the start\n"
    "  --no-bell          do not ring the bell when an agent begins to wait\n"
    "  --notify           also send the terminal's desktop notification (OSC 9 and OSC 777)\n"
    "  --on-wait PROGRAM  run PROGRAM (no shell, no arguments) once per wait, stopped after 10 s;\n"
    "                     it gets VESK_WAIT_AGENT, _WHAT, _TOOL, _FOLDER, _SESSION, _NODE, _TREE\n"
    "                     and _SUB_AGENT (and _MACHINE with --from), and the wait as one JSON line\n"
    "                     on its standard input: agent texts, each cut at 1 KiB, escaped; at most\n"
    "                     4 run at once, later waits make one run with their number in\n"
    "                     VESK_WAIT_COUNT and \"count\"\n"
    "  --grace MS         signal a wait only once it has been open MS milliseconds (default 1000),\n"
    "                     so a wait answered at once never rings; its line shows at once\n"
    "Needs a terminal; elsewhere use tree --follow, or notify for the signals alone.\n";

namespace {

constexpr OptionSpec WATCH_OPTIONS[] = {
    {"--journal", true}, {"--agent", true},   {"--all", false},
    {"--no-bell", false}, {"--notify", false}, {"--on-wait", true},
    {"--from", true},    {"--grace", true},
};

const std::string READING_OLDER = "reading the journal's older records...";

// A resize resizes the screen; returns true for any other signal caught (quit).
bool quit_on(CaughtSignals& caught) {
  for (int number : caught.take()) {
    if (number != SIGWINCH) return true;
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
      resizeterm(size.ws_row, size.ws_col);
  }
  return false;
}

enum Pair : short { PAIR_WAIT = 1, PAIR_WORKING, PAIR_IDLE, PAIR_FAILED };

attr_t style_attributes(LineStyle style, bool colour) {
  auto with = [&](short pair, attr_t plain) { return colour ? static_cast<attr_t>(COLOR_PAIR(pair)) | plain : plain; };
  switch (style) {
    case LineStyle::Title: return A_BOLD;
    case LineStyle::Wait: return with(PAIR_WAIT, A_BOLD);
    case LineStyle::Dim: return A_DIM;
    case LineStyle::Working: return with(PAIR_WORKING, A_NORMAL);
    case LineStyle::Idle: return with(PAIR_IDLE, A_NORMAL);
    case LineStyle::Failed: return with(PAIR_FAILED, A_BOLD);
    case LineStyle::Selected:
    case LineStyle::Status: return A_REVERSE;
    case LineStyle::Plain: break;
  }
  return A_NORMAL;
}

int screen_key(int key) {
  switch (key) {
    case KEY_UP: return KEY_UP_ARROW;
    case KEY_DOWN: return KEY_DOWN_ARROW;
    case KEY_ENTER: return KEY_ENTER_KEY;
    case KEY_BACKSPACE: return KEY_BACKSPACE_KEY;
    default: return key;
  }
}

// Hands each key typed to the screen; `now_ms` lists the trees the keys move over.
void read_keys(WatchUi& ui, const AgentWatch& watch, std::int64_t now_ms) {
  const auto listed = listed_trees(watch, ui, now_ms);
  for (int key; (key = getch()) != ERR;) {
    if (key == KEY_RESIZE) continue;
    handle_key(ui, screen_key(key), listed);
  }
}

// The terminal in curses mode for as long as it lives.
class Curses {
 public:
  explicit Curses(bool colour) {
    initscr();
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    colour_ = colour && has_colors();
    if (colour_) {
      start_color();
      use_default_colors();
      init_pair(PAIR_WAIT, COLOR_YELLOW, -1);
      init_pair(PAIR_WORKING, COLOR_CYAN, -1);
      init_pair(PAIR_IDLE, COLOR_GREEN, -1);
      init_pair(PAIR_FAILED, COLOR_RED, -1);
    }
  }
  ~Curses() { endwin(); }
  Curses(const Curses&) = delete;
  Curses& operator=(const Curses&) = delete;

  void draw(const std::vector<ScreenLine>& lines) {
    erase();
    for (std::size_t y = 0; y < lines.size(); ++y) {
      const attr_t a = style_attributes(lines[y].style, colour_);
      attrset(a);
      mvaddstr(static_cast<int>(y), 0, lines[y].text.c_str());
      // A selected or status line is one band across the screen.
      if (lines[y].style == LineStyle::Selected || lines[y].style == LineStyle::Status)
        for (int x = getcurx(stdscr); x < COLS; ++x) addch(' ');
    }
    attrset(A_NORMAL);
    refresh();
  }

 private:
  bool colour_ = false;
};

CommandResult<int> watch(const Args& args, Environment& env) {
  const auto options = command_options(args, WATCH_OPTIONS, "watch", WATCH_USAGE);
  if (!options) return tl::unexpected(options.error());
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return failed("watch needs a terminal; elsewhere use vesk-tui-journal tree --follow (or notify)");
  auto signals = WaitSignals::from_options(*options, "watch", true);
  if (!signals) return tl::unexpected(signals.error());
  std::string status;
  // Notes go to the status line: standard error is the screen.
  const NoteSink note = [&](const std::string& message) { status = message; };
  auto started = WaitFollower::start(*options, "watch", note, env);
  if (!started) return tl::unexpected(started.error());
  WaitFollower& follower = **started;
  auto caught = CaughtSignals::install({SIGWINCH, SIGINT, SIGTERM, SIGHUP});
  if (!caught) return tl::unexpected(caught.error());
  std::setlocale(LC_ALL, "");

  const std::string home = env.home().value_or("");
  WatchUi ui;
  ui.show_all = options->has("--all");
  Curses screen(colour_wanted(true, env.variable("NO_COLOR") ? env.variable("NO_COLOR")->c_str() : nullptr));
  auto draw = [&](std::int64_t now, const std::string& shown_status) {
    screen.draw(watch_screen(follower.watch(), ui, static_cast<std::size_t>(COLS), static_cast<std::size_t>(LINES),
                             now, shown_status, home));
  };
  for (;;) {
    const std::int64_t now = env.now_ms();
    draw(now, status.empty() && follower.history_fd() >= 0 ? READING_OLDER : status);
    if (ui.quit) return EXIT_OK;

    // Asleep until a key, an append, a signal, the end of a grace; or the next second while a
    // timer shows.
    const int timer = follower.watch().waits().empty() ? -1 : static_cast<int>(1000 - now % 1000);
    const int timeout = signals->poll_timeout(timer, now);
    pollfd watched[] = {{STDIN_FILENO, POLLIN, 0},
                        {follower.fd(), POLLIN, 0},
                        {caught->fd(), POLLIN, 0},
                        {follower.history_fd(), POLLIN, 0}};
    if (::poll(watched, 4, timeout) < 0 && errno != EINTR) return failed("poll: " + std::string(std::strerror(errno)));
    if ((watched[3].revents & POLLIN) != 0) {
      auto whole = follower.on_history(note);
      if (!whole) return tl::unexpected(whole.error());
    }
    if ((watched[2].revents & POLLIN) != 0 && quit_on(*caught)) return EXIT_OK;
    if ((watched[0].revents & POLLIN) != 0) read_keys(ui, follower.watch(), now);
    signals->collect(note);
    if ((watched[1].revents & POLLIN) != 0) {
      auto begun = follower.waits_begun(note);
      if (!begun) return tl::unexpected(begun.error());
      // The line at once; the signals when the wait outlives the grace.
      if (!begun->empty()) draw(env.now_ms(), status);
      signals->begin(*begun, env.now_ms());
    }
    for (const Wait& wait : signals->due(follower.watch().waits(), env.now_ms())) {
      if (is_muted(ui, wait)) continue;
      const std::string bytes = signals->terminal_bytes(wait);
      if (!bytes.empty()) [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      signals->run_program(wait, note);
    }
  }
}

}  // namespace

int run_watch(const Args& args, Environment& env) { return finish(watch(args, env)); }

}  // namespace vesk_tui_journal
