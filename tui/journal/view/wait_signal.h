#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "tui/journal/command.h"
#include "tui/journal/view/agent_watch.h"
#include "tui/journal/view/journal_view.h"

// The signals watch and notify give when an agent begins to wait: the terminal's bell, its desktop
// notification, and a program of the user's.
namespace vesk_tui_journal {

// The bytes that tell the terminal: a bell (when `bell`), then with `notify` the desktop
// notification as OSC 9 and as OSC 777 (terminals differ in which they know and ignore the
// other). The agent's texts in them hold no control character and no ";" (OSC 777's separator).
std::string terminal_signal(const Wait& wait, bool bell, bool notify);

// The one line that says who waits: "claude-code  ~/src/demo  Explore  waits for approval for Bash".
std::string wait_summary(const Wait& wait, const std::string& home);

// The most of each agent text a --on-wait program gets, in bytes (cut at a character's start).
inline constexpr std::size_t ON_WAIT_TEXT_BYTES = 1024;

// The variables a --on-wait program gets besides the environment: VESK_WAIT_AGENT, _WHAT, _TOOL,
// _FOLDER, _SESSION, _NODE, _TREE and _SUB_AGENT ("NAME=value"; empty values included),
// VESK_WAIT_MACHINE for a wait read from a team database, and VESK_WAIT_COUNT, the waits this run
// stands for. Each text is cut at ON_WAIT_TEXT_BYTES and its control characters escaped.
std::vector<std::string> wait_variables(const Wait& wait, std::size_t count = 1);

// The JSON line a --on-wait program reads (with its line feed): wait_json of the wait with each
// text cut at ON_WAIT_TEXT_BYTES, escaped as show --json escapes, and "count".
std::string on_wait_line(const Wait& wait, std::size_t count);

// How long a --on-wait program may run before it is stopped.
inline constexpr std::chrono::seconds ON_WAIT_LIMIT{10};
// How many --on-wait programs run at once; later waits wait for one to end, and all of those
// then make one run.
inline constexpr std::size_t ON_WAIT_MAX_RUNNING = 4;

// Runs the --on-wait program for waits, without a shell and without waiting for it, in a process
// group of its own: the wait as variables and as one JSON line on its standard input. At most
// ON_WAIT_MAX_RUNNING run at once. Programs still running after ON_WAIT_LIMIT, and when this
// ends, are killed with all their group. Not copyable: it owns its children.
class WaitProgram {
 public:
  explicit WaitProgram(std::string program) : program_(std::move(program)) {}
  WaitProgram(const WaitProgram&) = delete;
  WaitProgram& operator=(const WaitProgram&) = delete;
  ~WaitProgram();

  // Starts the program for `wait`, or when ON_WAIT_MAX_RUNNING run, keeps it for one later run
  // that stands for every wait kept meanwhile. Returns why it could not start, or the empty text.
  std::string start(const Wait& wait);
  // Collects programs that ended, stops those over the limit, and starts the run of the waits
  // kept; returns one line per failure ("on-wait: PROGRAM exited with status 3"), for a status line.
  std::vector<std::string> collect();
  // Milliseconds until the next program must be stopped; -1 when none runs.
  int next_deadline_ms() const;
  bool running() const { return !children_.empty(); }

 private:
  struct Child {
    pid_t pid;  // also its process group
    std::chrono::steady_clock::time_point deadline;
  };
  std::string spawn(const Wait& wait, std::size_t count);
  std::vector<std::string> reap();

  std::string program_;
  std::vector<Child> children_;
  std::optional<Wait> kept_;   // the latest wait kept while ON_WAIT_MAX_RUNNING ran
  std::size_t kept_count_ = 0;  // how many were kept
};

// While a --on-wait program runs, how often watch and notify look whether it ended.
inline constexpr int PROGRAM_CHECK_MS = 200;

// How long a wait stays open before it is signalled, unless --grace says otherwise: a wait the
// agent answers itself, or a person already looking answers, never rings.
inline constexpr std::int64_t DEFAULT_GRACE_MS = 1000;

// The signals watch and notify give for each wait that begins, as their options ask.
class WaitSignals {
 public:
  // The signals of COMMAND's options: the bell unless --no-bell and with --notify the desktop
  // notification (both only when `on_terminal`), the --on-wait program, and the --grace before
  // any of them. Fails with EXIT_USAGE when --on-wait names no program or --grace is no whole
  // number of milliseconds.
  static CommandResult<WaitSignals> from_options(const ParsedOptions& options, std::string_view command,
                                                 bool on_terminal);

  // The bytes that tell the terminal of `wait`; empty when it is not told.
  std::string terminal_bytes(const Wait& wait) const { return terminal_signal(wait, bell_, desktop_); }
  // Starts the --on-wait program, when given, for `wait`; notes why it could not start.
  void run_program(const Wait& wait, const NoteSink& note);
  // Notes each program that failed since the last call, and stops those over ON_WAIT_LIMIT.
  void collect(const NoteSink& note);
  // How long to poll when nothing else would wake sooner than `timeout_ms` (-1: nothing would):
  // no longer than PROGRAM_CHECK_MS while a program runs, nor past the end of a pending grace.
  int poll_timeout(int timeout_ms, std::int64_t now_ms) const;

  // Waits that began at `now_ms`: each is signalled when due() finds it still open after the grace.
  void begin(const std::vector<Wait>& waits, std::int64_t now_ms);
  // The waits begun whose grace has passed and that are still among `open`, oldest first, each
  // returned once; those no longer open are forgotten unsignalled.
  std::vector<Wait> due(const std::vector<Wait>& open, std::int64_t now_ms);

 private:
  WaitSignals(bool bell, bool desktop, std::int64_t grace_ms, std::unique_ptr<WaitProgram> program)
      : bell_(bell), desktop_(desktop), grace_ms_(grace_ms), program_(std::move(program)) {}

  struct Pending {
    Wait wait;
    std::int64_t due_ms;
  };
  bool bell_;
  bool desktop_;
  std::int64_t grace_ms_;
  std::vector<Pending> pending_;  // begun, not yet signalled, in the order they began
  std::unique_ptr<WaitProgram> program_;  // null without --on-wait
};

}  // namespace vesk_tui_journal
