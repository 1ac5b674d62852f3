#include "tui/journal/view/wait_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "tui-core/platform/fd.h"
#include "tui-core/text.h"
#include "tui/journal/view/event_table.h"

extern char** environ;

namespace vesk_tui_journal {

namespace {

using vesk_tui_core::escape_unprintable;

// Terminal-safe, and without the separator of OSC 777's fields.
std::string osc_text(std::string_view text) {
  std::string out = escape_unprintable(text);
  for (char& c : out)
    if (c == ';') c = ',';
  return out;
}

}  // namespace

std::string wait_summary(const Wait& w, const std::string& home) {
  std::string line = w.agent;
  if (!w.machine.empty()) line += " on " + w.machine;
  if (!w.folder.empty()) line += "  " + short_directory(w.folder, home);
  if (!w.sub_agent.empty()) line += "  " + w.sub_agent;
  return escape_unprintable(line + "  waits for " + w.what_text());
}

std::string terminal_signal(const Wait& w, bool bell, bool notify) {
  std::string out = bell ? "\a" : "";
  if (!notify) return out;
  const std::string title = osc_text(w.agent + " needs you");
  std::string body = w.sub_agent.empty() ? "" : w.sub_agent + " ";
  body += "waits for " + w.what_text();
  if (!w.folder.empty()) body += " in " + w.folder;
  body = osc_text(body);
  out += "\x1b]9;" + title + ": " + body + "\x1b\\";
  out += "\x1b]777;notify;" + title + ";" + body + "\x1b\\";
  return out;
}

std::vector<std::string> wait_variables(const Wait& w) {
  std::vector<std::string> variables = {
      "VESK_WAIT_AGENT=" + w.agent,   "VESK_WAIT_WHAT=" + w.what,       "VESK_WAIT_TOOL=" + w.tool,
      "VESK_WAIT_FOLDER=" + w.folder, "VESK_WAIT_SESSION=" + w.session, "VESK_WAIT_NODE=" + w.agent_node_id,
      "VESK_WAIT_TREE=" + w.agent_tree_id, "VESK_WAIT_SUB_AGENT=" + w.sub_agent,
  };
  // Only a team database's waits have a machine.
  if (!w.machine.empty()) variables.push_back("VESK_WAIT_MACHINE=" + w.machine);
  return variables;
}

WaitProgram::~WaitProgram() {
  for (const Child& child : children_) {
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
  }
}

std::string WaitProgram::start(const Wait& wait) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "on-wait: " + std::string(std::strerror(errno));
  vesk_tui_core::platform::Fd read_end(pipe_fds[0]);
  vesk_tui_core::platform::Fd write_end(pipe_fds[1]);

  std::vector<std::string> variables = wait_variables(wait);
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "VESK_WAIT_", 10) != 0) envp.push_back(*e);
  }
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = program_;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, read_end.get(), STDIN_FILENO);
  // Its output would land on the screen.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so the terminal's Ctrl-C meant for watch does not reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return "on-wait: cannot run " + escape_unprintable(program_) + ": " + std::strerror(spawned);
  children_.push_back({pid, std::chrono::steady_clock::now() + ON_WAIT_LIMIT});
  read_end = vesk_tui_core::platform::Fd();
  // One short line fits in the pipe's buffer, so this never blocks; a program that does not read
  // it just never sees it.
  const std::string line = wait_json(wait) + "\n";
  const int flags = ::fcntl(write_end.get(), F_GETFL);
  ::fcntl(write_end.get(), F_SETFL, flags | O_NONBLOCK);
  ::signal(SIGPIPE, SIG_IGN);
  [[maybe_unused]] const ssize_t written = ::write(write_end.get(), line.data(), line.size());
  return "";
}

std::vector<std::string> WaitProgram::collect() {
  std::vector<std::string> failures;
  const auto now = std::chrono::steady_clock::now();
  for (auto it = children_.begin(); it != children_.end();) {
    int status = 0;
    const pid_t done = ::waitpid(it->pid, &status, WNOHANG);
    if (done == 0 && now >= it->deadline) {
      ::kill(it->pid, SIGKILL);
      ::waitpid(it->pid, &status, 0);
      failures.push_back("on-wait: " + escape_unprintable(program_) + " stopped after " +
                         std::to_string(ON_WAIT_LIMIT.count()) + " s");
      it = children_.erase(it);
      continue;
    }
    if (done == 0) {
      ++it;
      continue;
    }
    if (done > 0 && WIFEXITED(status) && WEXITSTATUS(status) != 0)
      failures.push_back("on-wait: " + escape_unprintable(program_) + " exited with status " +
                         std::to_string(WEXITSTATUS(status)));
    else if (done > 0 && WIFSIGNALED(status))
      failures.push_back("on-wait: " + escape_unprintable(program_) + " ended by signal " +
                         std::to_string(WTERMSIG(status)));
    it = children_.erase(it);
  }
  return failures;
}

int WaitProgram::next_deadline_ms() const {
  if (children_.empty()) return -1;
  auto first = children_.front().deadline;
  for (const Child& child : children_) first = std::min(first, child.deadline);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

CommandResult<WaitSignals> WaitSignals::from_options(const ParsedOptions& options, std::string_view command,
                                                     bool on_terminal) {
  const std::string* program = options.last("--on-wait");
  if (program != nullptr && program->empty()) return usage_error(command, "--on-wait needs a program", nullptr);
  std::int64_t grace_ms = DEFAULT_GRACE_MS;
  if (const std::string* text = options.last("--grace")) {
    char* end = nullptr;
    errno = 0;
    grace_ms = std::strtoll(text->c_str(), &end, 10);
    if (text->empty() || *end != '\0' || grace_ms < 0 || errno != 0)
      return usage_error(command, "--grace needs a whole number of milliseconds, not \"" + *text + "\"", nullptr);
  }
  return WaitSignals(on_terminal && !options.has("--no-bell"), on_terminal && options.has("--notify"), grace_ms,
                     program == nullptr ? nullptr : std::make_unique<WaitProgram>(*program));
}

void WaitSignals::run_program(const Wait& wait, const NoteSink& note) {
  if (!program_) return;
  if (std::string why = program_->start(wait); !why.empty()) note(why);
}

void WaitSignals::collect(const NoteSink& note) {
  if (!program_) return;
  for (const std::string& failure : program_->collect()) note(failure);
}

int WaitSignals::poll_timeout(int timeout_ms, std::int64_t now_ms) const {
  auto sooner = [&](std::int64_t ms) {
    const int bounded = static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max()));
    timeout_ms = timeout_ms < 0 ? bounded : std::min(timeout_ms, bounded);
  };
  if (program_ && program_->running()) sooner(PROGRAM_CHECK_MS);
  for (const Pending& pending : pending_) sooner(pending.due_ms - now_ms);
  return timeout_ms;
}

void WaitSignals::begin(const std::vector<Wait>& waits, std::int64_t now_ms) {
  for (const Wait& wait : waits) pending_.push_back({wait, now_ms + grace_ms_});
}

std::vector<Wait> WaitSignals::due(const std::vector<Wait>& open, std::int64_t now_ms) {
  std::vector<Wait> ready;
  std::erase_if(pending_, [&](Pending& pending) {
    const bool still_open = std::any_of(open.begin(), open.end(), [&](const Wait& w) {
      return w.agent_node_id == pending.wait.agent_node_id && w.sequence == pending.wait.sequence &&
             w.machine == pending.wait.machine;
    });
    if (!still_open) return true;
    if (now_ms < pending.due_ms) return false;
    ready.push_back(std::move(pending.wait));
    return true;
  });
  return ready;
}

}  // namespace vesk_tui_journal
