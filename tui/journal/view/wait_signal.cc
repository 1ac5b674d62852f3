#include "tui/journal/view/wait_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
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
#include "tui/journal/view/json_escape.h"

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

namespace {

// `w` with each agent text cut at ON_WAIT_TEXT_BYTES.
Wait cut_texts(const Wait& w) {
  Wait cut = w;
  for (std::string* text : {&cut.agent, &cut.folder, &cut.sub_agent, &cut.what, &cut.tool, &cut.session,
                            &cut.agent_node_id, &cut.agent_tree_id, &cut.machine})
    *text = std::string(vesk_tui_core::utf8_prefix(*text, ON_WAIT_TEXT_BYTES));
  return cut;
}

}  // namespace

std::vector<std::string> wait_variables(const Wait& wait, std::size_t count) {
  const Wait w = cut_texts(wait);
  auto variable = [](std::string_view name, std::string_view value) {
    return std::string(name) + "=" + escape_unprintable(value);
  };
  std::vector<std::string> variables = {
      variable("VESK_WAIT_AGENT", w.agent),       variable("VESK_WAIT_WHAT", w.what),
      variable("VESK_WAIT_TOOL", w.tool),         variable("VESK_WAIT_FOLDER", w.folder),
      variable("VESK_WAIT_SESSION", w.session),   variable("VESK_WAIT_NODE", w.agent_node_id),
      variable("VESK_WAIT_TREE", w.agent_tree_id), variable("VESK_WAIT_SUB_AGENT", w.sub_agent),
      "VESK_WAIT_COUNT=" + std::to_string(count),
  };
  // Only a team database's waits have a machine.
  if (!w.machine.empty()) variables.push_back(variable("VESK_WAIT_MACHINE", w.machine));
  return variables;
}

std::string on_wait_line(const Wait& wait, std::size_t count) {
  std::string json = escape_json_unprintable(wait_json(cut_texts(wait)));
  json.pop_back();  // its closing brace
  return json + ",\"count\":" + std::to_string(count) + "}\n";
}

WaitProgram::~WaitProgram() {
  for (const Child& child : children_) {
    ::kill(-child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
  }
}

std::string WaitProgram::start(const Wait& wait) {
  if (children_.size() >= ON_WAIT_MAX_RUNNING) {
    kept_ = wait;
    ++kept_count_;
    return "";
  }
  return spawn(wait, 1);
}

std::string WaitProgram::spawn(const Wait& wait, std::size_t count) {
  // A file rather than a pipe: the line is there whole however long, and nothing here blocks on a
  // program that does not read.
  vesk_tui_core::platform::Fd input(::memfd_create("vesk-on-wait", MFD_CLOEXEC));
  if (!input.valid()) return "on-wait: " + std::string(std::strerror(errno));
  const std::string line = on_wait_line(wait, count);
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(input.get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "on-wait: " + std::string(std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  ::lseek(input.get(), 0, SEEK_SET);

  std::vector<std::string> variables = wait_variables(wait, count);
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
  posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
  // Its output would land on the screen.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group: the terminal's Ctrl-C meant for watch does not reach it, and what it
  // starts is stopped with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return "on-wait: cannot run " + escape_unprintable(program_) + ": " + std::strerror(spawned);
  children_.push_back({pid, std::chrono::steady_clock::now() + ON_WAIT_LIMIT});
  return "";
}

std::vector<std::string> WaitProgram::collect() {
  std::vector<std::string> failures = reap();
  if (kept_ && children_.size() < ON_WAIT_MAX_RUNNING) {
    if (std::string why = spawn(*kept_, kept_count_); !why.empty()) failures.push_back(why);
    kept_.reset();
    kept_count_ = 0;
  }
  return failures;
}

std::vector<std::string> WaitProgram::reap() {
  std::vector<std::string> failures;
  const auto now = std::chrono::steady_clock::now();
  for (auto it = children_.begin(); it != children_.end();) {
    int status = 0;
    const pid_t done = ::waitpid(it->pid, &status, WNOHANG);
    if (done == 0 && now >= it->deadline) {
      ::kill(-it->pid, SIGKILL);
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
  // Those that ended are reaped before another starts.
  collect(note);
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
  // A grace of years saturates instead of wrapping into the past.
  const std::int64_t due_ms =
      grace_ms_ > std::numeric_limits<std::int64_t>::max() - now_ms ? std::numeric_limits<std::int64_t>::max()
                                                                      : now_ms + grace_ms_;
  for (const Wait& wait : waits) pending_.push_back({wait, due_ms});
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
