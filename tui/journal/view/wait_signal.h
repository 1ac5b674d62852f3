#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tui/journal/view/agent_watch.h"

// The signals watch and notify give when an agent begins to wait: the terminal's bell, its desktop
// notification, and a program of the user's.
namespace vesk_tui_journal {

// The bytes that tell the terminal: a bell (when `bell`), then with `notify` the desktop
// notification as OSC 9 and as OSC 777 (terminals differ in which they know and ignore the
// other). The agent's texts in them hold no control character and no ";" (OSC 777's separator).
std::string terminal_signal(const Wait& wait, bool bell, bool notify);

// The one line that says who waits: "claude-code  ~/src/demo  Explore  waits for approval for Bash".
std::string wait_summary(const Wait& wait, const std::string& home);

// The variables a --on-wait program gets besides the environment: VESK_WAIT_AGENT, _WHAT, _TOOL,
// _FOLDER, _SESSION, _NODE, _TREE and _SUB_AGENT ("NAME=value"; empty values included), and
// VESK_WAIT_MACHINE for a wait read from a team database.
std::vector<std::string> wait_variables(const Wait& wait);

// How long a --on-wait program may run before it is stopped.
inline constexpr std::chrono::seconds ON_WAIT_LIMIT{10};

// Runs the --on-wait program once per wait, without a shell and without waiting for it: the wait
// as variables and as one JSON line on its standard input. Programs still running after
// ON_WAIT_LIMIT are killed. Not copyable: it owns its children.
class WaitProgram {
 public:
  explicit WaitProgram(std::string program) : program_(std::move(program)) {}
  WaitProgram(const WaitProgram&) = delete;
  WaitProgram& operator=(const WaitProgram&) = delete;
  ~WaitProgram();

  // Starts the program for `wait`. Returns why it could not start, or the empty text.
  std::string start(const Wait& wait);
  // Collects programs that ended and stops those over the limit; returns one line per failure
  // ("on-wait: PROGRAM exited with status 3"), for a status line.
  std::vector<std::string> collect();
  // Milliseconds until the next program must be stopped; -1 when none runs.
  int next_deadline_ms() const;
  bool running() const { return !children_.empty(); }

 private:
  struct Child {
    pid_t pid;
    std::chrono::steady_clock::time_point deadline;
  };
  std::string program_;
  std::vector<Child> children_;
};

}  // namespace vesk_tui_journal
