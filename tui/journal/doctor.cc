// vesk-tui-journal doctor: why hooks might record nothing, and how to fix it.
#include "tui/journal/doctor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tui-core/resource/terminal_public_id.h"
#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/platform/fd.h"
#include "tui-core/text.h"
#include "tui/journal/default_paths.h"
#include "tui/journal/subcommands.h"
#include "tui/journal/team_checkup.h"
#include "tui/journal/wiring/agent_checkup.h"
#include "tui/journal/wiring/command_splitters.h"
#include "tui/journal/wiring/hook_location.h"
#include "tui/journal/terminal.h"

namespace vesk_tui_journal {

const char* const DOCTOR_USAGE =
    "usage: vesk-tui-journal doctor [--json]\n"
    "Checks what makes hooks record nothing, in the environment this shell would give them, and\n"
    "prints one line per problem with a fix that names the real paths: the socket hooks reach\n"
    "(VESK_TUI_SOCKET, else the local server's default socket, which wire writes into the hooks'\n"
    "commands, or the running server's when all listen elsewhere) missing, not a socket, in a\n"
    "directory open to others, nobody listening on it, the server not answering;\n"
    "VESK_TUI_TERMINAL_ID malformed; vesk-tui-hook not on PATH. Then it reads each agent's own file\n"
    "(as wire --write would find it): whether our hook is wired and for which events, under which\n"
    "agent source, event keys and events in our commands the agent does not have (naming the\n"
    "nearest it has), whether the hook it names runs, whether a socket reaches it with a server\n"
    "there, and each agent's known traps (codex hooks not trusted, Copilot's folder not trusted,\n"
    "Factory's ignored \"hooks\" wrapper, Claude's settings run by Grok too, opencode's plugin\n"
    "missing or old); no agent wired at all is a finding too. It writes no file. Exits 0 when all\n"
    "is well, 1 when it found a problem. To see whether the server answers it sends a request for\n"
    "an operation no server has, which is refused and records nothing.\n"
    "  --json  one JSON object: ok, installation, findings (agent, problem, fix) and good (what\n"
    "          works, with each wired agent's events and file)\n"
    "  --from URL      also the team database: reached, its schema's version, the role's rights\n"
    "                  (too many is a finding too), and how far the local server replicated\n"
    "  --journal FILE  the local journal whose replication cursor is read (default as serve's)\n";

namespace {

constexpr std::chrono::milliseconds PROBE_TIMEOUT{2000};
constexpr const char* HOOK_NAME = "vesk-tui-hook";
// An agent's settings file larger than this is not read: it is not one a person wrote.
constexpr off_t MAX_AGENT_FILE_BYTES = 16 << 20;
constexpr OptionSpec DOCTOR_OPTIONS[] = {{"--json", false}, {"--from", true}, {"--journal", true}};

std::string shown(std::string_view text) { return vesk_tui_core::debug_text(text); }

// The command that starts a server on `socket`, with the journal a server started here would
// write (left to serve's own default when none can be told).
std::string serve_command(const Environment& env, const std::string& socket) {
  std::string command = "vesk-tui-journal serve --socket " + quote_word(socket);
  if (auto journal = chosen_journal_path(nullptr, env)) command += " --journal " + quote_word(*journal);
  return command;
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

void check_hook(const Environment& env, std::vector<Finding>& findings, std::vector<std::string>& good) {
  // The hook as the agents would start it: the first executable vesk-tui-hook on PATH.
  if (const auto hook = program_file(env, HOOK_NAME)) {
    good.push_back("the hook is " + *hook);
    return;
  }
  findings.push_back({std::string(HOOK_NAME) + " is not on PATH, so agents cannot start it",
                      install_hook_fix(env, installation_of(env))});
}

void check_terminal_id(const Environment& env, std::vector<Finding>& findings) {
  const auto id = env.variable("VESK_TUI_TERMINAL_ID");
  if (!id || id->empty()) return;
  if (vesk_tui_core::resource::TerminalPublicId::parse(*id)) return;
  findings.push_back({"VESK_TUI_TERMINAL_ID=" + shown(*id) +
                          " is not a terminal id (term_ and 32 lowercase hexadecimal digits), so every hook fails",
                      "unset VESK_TUI_TERMINAL_ID, or set it to the id of the terminal the agent runs in"});
}

// Folders the system shares between its users, whatever their mode says.
constexpr std::string_view SYSTEM_FOLDERS[] = {"/", "/tmp", "/var/tmp", "/run", "/var/run", "/dev/shm", "/run/user"};

// The local server refuses a socket in a directory others can enter: they could connect to it,
// or put their own socket in its place.
void check_socket_directory(const Environment& env, const std::string& socket, std::vector<Finding>& findings) {
  std::string dir = std::filesystem::path(socket).parent_path().string();
  if (dir.empty()) dir.push_back('.');
  const auto st = env.file_status(dir, true);
  if (!st || !S_ISDIR(st->mode)) return;  // the socket check says why
  if (st->owner != env.user()) {
    findings.push_back({"the socket's directory " + shown(dir) + " is not yours",
                        "put the socket in a directory of your own with mode 0700, such as "
                        "$XDG_RUNTIME_DIR/vesk, and point VESK_TUI_SOCKET there"});
  } else if ((st->mode & 077) != 0) {
    // A folder others share (/tmp, /run, or one anyone may write) is not the user's to close.
    const bool shared = (st->mode & (S_ISVTX | S_IWOTH)) != 0 ||
                        std::find(std::begin(SYSTEM_FOLDERS), std::end(SYSTEM_FOLDERS),
                                  std::filesystem::path(dir).lexically_normal().string()) != std::end(SYSTEM_FOLDERS);
    findings.push_back({"the socket's directory " + shown(dir) + " is open to group or others (mode " +
                            mode_text(st->mode) + ")",
                        shared ? "put the socket in a directory of your own with mode 0700, such as "
                                 "$XDG_RUNTIME_DIR/vesk, and point VESK_TUI_SOCKET there"
                               : "chmod 700 " + shown(dir) + ", or use a directory of mode 0700 for the socket"});
  }
}

// The socket hooks reach from this environment: $VESK_TUI_SOCKET where it is set (it wins over
// the socket wire writes into the commands); else the local server's default, which wire writes,
// unless the only servers running listen elsewhere.
struct HooksSocket {
  std::string path;
  bool exported;
  std::vector<std::string> running;  // the sockets running servers listen on
};

HooksSocket hooks_socket(const Environment& env) {
  HooksSocket socket{"", false, env.serving_sockets()};
  if (auto exported = env.nonempty_variable("VESK_TUI_SOCKET")) {
    socket.path = *exported;
    socket.exported = true;
    return socket;
  }
  socket.path = default_socket_path(env);
  if (!socket.running.empty() &&
      std::find(socket.running.begin(), socket.running.end(), socket.path) == socket.running.end())
    socket.path = socket.running.front();
  return socket;
}

// ", or point VESK_TUI_SOCKET at the socket of the running server" and that socket, when one runs.
std::string other_server(const HooksSocket& socket) {
  for (const std::string& running : socket.running)
    if (running != socket.path)
      return ", or point VESK_TUI_SOCKET at the running server's socket (export VESK_TUI_SOCKET=" +
             quote_word(running) + ")";
  return "";
}

void check_socket(const Environment& env, const HooksSocket& hooks, const ServerProbe& probe_on,
                  std::vector<Finding>& findings, std::vector<std::string>& good) {
  const std::string& socket = hooks.path;
  const std::string at = shown(socket);
  if (!hooks.exported && socket != default_socket_path(env)) {
    // Hooks wired with this socket reach it; the agents' findings tell which are wired otherwise.
    good.push_back(std::string("VESK_TUI_SOCKET is ") + (env.variable("VESK_TUI_SOCKET") ? "empty" : "not set") +
                   ", and a server runs on " + at);
    return;
  }
  // How the findings name the socket: the variable, or the default wire writes into commands.
  const std::string named =
      hooks.exported ? "VESK_TUI_SOCKET=" + at
                     : std::string("VESK_TUI_SOCKET is ") + (env.variable("VESK_TUI_SOCKET") ? "empty" : "not set") +
                           ", and the local server's socket " + at + " (which wire writes into the hooks' commands)";
  check_socket_directory(env, socket, findings);
  const auto st = env.file_status(socket, false);
  if (!st) {
    findings.push_back({named + " does not exist (" + st.error().chain() + ")",
                        "start the server on it (" + serve_command(env, socket) + ")" + other_server(hooks)});
    return;
  }
  if (!S_ISSOCK(st->mode)) {
    findings.push_back(
        {named + " is not a socket", "point VESK_TUI_SOCKET at the server's socket" + other_server(hooks)});
    return;
  }
  const ProbeResult probe = probe_on(socket);
  switch (probe.outcome) {
    case ProbeOutcome::Answers:
      good.push_back("the server on " + at + " answers");
      return;
    case ProbeOutcome::NothingListens:
      findings.push_back({"nobody listens on " + at + " (a server that stopped may have left it behind)",
                          "start the server (" + serve_command(env, socket) + ")" + other_server(hooks)});
      return;
    case ProbeOutcome::NoPermission:
      findings.push_back({"you may not connect to " + at + " (" + probe.detail + ")",
                          "run the agent as the user that runs the server, or fix the socket's owner"});
      return;
    case ProbeOutcome::Foreign: {
      const std::string own = default_socket_path(env);
      findings.push_back({"the socket " + at + " " + probe.detail +
                              ": hooks send it nothing, since it would receive your agents' folders, sessions "
                              "and tools",
                          "point VESK_TUI_SOCKET at a socket in a directory of your own (mode 0700), such as " +
                              quote_word(own) + ", and start your own server there (" + serve_command(env, own) + ")"});
      return;
    }
    case ProbeOutcome::NotAnswering:
      findings.push_back({"the server on " + at + " does not answer: " + probe.detail, "restart the server"});
      return;
    case ProbeOutcome::Failed:
      findings.push_back({"cannot connect to " + at + ": " + probe.detail,
                          "point VESK_TUI_SOCKET at the server's socket" + other_server(hooks)});
      return;
  }
}

}  // namespace

Checkup check_hooks_setup(const Environment& env, const ServerProbe& probe) {
  Checkup checkup;
  const HooksSocket hooks = hooks_socket(env);
  checkup.socket = hooks.path;
  check_socket(env, hooks, probe, checkup.findings, checkup.good);
  check_terminal_id(env, checkup.findings);
  check_hook(env, checkup.findings, checkup.good);
  return checkup;
}

namespace {

// An agent's file as doctor reads it: only ever opened for reading, never created or changed.
vesk_tui_core::Result<std::optional<std::string>> read_agent_file(const std::string& path) {
  using vesk_tui_core::Error;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return vesk_tui_core::fail(Error::from_errno(errno));
  }
  const vesk_tui_core::platform::Fd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return vesk_tui_core::fail(Error::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return vesk_tui_core::fail("not a regular file");
  if (st.st_size > MAX_AGENT_FILE_BYTES)
    return vesk_tui_core::fail("larger than " + std::to_string(MAX_AGENT_FILE_BYTES) + " bytes");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return vesk_tui_core::fail(Error::from_errno(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > static_cast<std::size_t>(MAX_AGENT_FILE_BYTES))
      return vesk_tui_core::fail("larger than " + std::to_string(MAX_AGENT_FILE_BYTES) + " bytes");
  }
  return std::optional<std::string>(std::move(bytes));
}

using vesk_tui_core::Json;

std::string doctor_json(const std::vector<Finding>& findings, const std::vector<std::string>& good,
                        Installation installation) {
  vesk_tui_core::JsonDocument document;
  auto& arena = document.arena();
  Json& root = document.root() = arena.object();
  root.set(arena, "ok", Json::boolean(findings.empty()));
  root.set(arena, "installation",
           arena.string(installation == Installation::DebianPackage ? "debian-package" : "source-build"));
  Json& list = root.set(arena, "findings", arena.array());
  for (const Finding& f : findings) {
    Json& item = list.push_back(arena, arena.object());
    item.set(arena, "agent", arena.string(f.agent));
    item.set(arena, "problem", arena.string(f.problem));
    item.set(arena, "fix", arena.string(f.fix));
  }
  Json& working = root.set(arena, "good", arena.array());
  for (const std::string& g : good) working.push_back(arena, arena.string(g));
  return vesk_tui_core::to_compact(root) + "\n";
}

}  // namespace

int run_doctor(const Args& args, Environment& env) {
  auto options = command_options(args, DOCTOR_OPTIONS, "doctor", DOCTOR_USAGE);
  if (!options) return report(options.error());
  auto [findings, good, socket] =
      check_hooks_setup(env, [](const std::string& socket) { return probe_server(socket, PROBE_TIMEOUT); });
  const Installation installation = installation_of(env);
  auto agents = check_agent_files(env, read_agent_file, installation, socket);
  for (AgentFinding& f : agents.findings)
    findings.push_back({(f.agent.empty() ? "" : f.agent + ": ") + f.problem, std::move(f.fix), f.agent});
  if (const std::string* url = options->last("--from")) {
    const auto journal = chosen_journal_path(options->last("--journal"), env);
    auto team = check_team_database(*url, journal ? std::optional<std::string>(*journal) : std::nullopt);
    findings.insert(findings.end(), team.findings.begin(), team.findings.end());
    good.insert(good.end(), team.good.begin(), team.good.end());
  }

  std::string out;
  if (options->has("--json")) {
    // Which agents record which events is listed here; the line for people stays one line.
    good.insert(good.end(), agents.good.begin(), agents.good.end());
    out = doctor_json(findings, good, installation);
  } else {
    const Palette p = palette(use_colour(stdout, env));
    for (const Finding& f : findings)
      out += std::string(p.red) + "problem: " + std::string(p.reset) + vesk_tui_core::escape_unprintable(f.problem) +
             "; fix: " + vesk_tui_core::escape_unprintable(f.fix) + "\n";
    if (findings.empty()) {
      out += std::string(p.green) + "ok: " + std::string(p.reset) + "hooks can record";
      for (const std::string& g : good) out += "; " + vesk_tui_core::escape_unprintable(g);
      out += "\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return findings.empty() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace vesk_tui_journal
