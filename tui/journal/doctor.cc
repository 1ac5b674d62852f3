// vesk-tui-journal doctor: why hooks might record nothing, and how to fix it.
#include "tui/journal/doctor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tui-core/resource/terminal_public_id.h"
#include "tui-core/text.h"
#include "tui/journal/subcommands.h"
#include "tui/journal/terminal.h"

namespace vesk_tui_journal {

const char* const DOCTOR_USAGE =
    "usage: vesk-tui-journal doctor\n"
    "Checks what makes hooks record nothing, in the environment this shell would give them, and\n"
    "prints one line per problem with how to fix it: VESK_TUI_SOCKET unset or empty, not a socket,\n"
    "in a directory open to others, nobody listening on it, the server not answering;\n"
    "VESK_TUI_TERMINAL_ID malformed; vesk-tui-hook not on PATH. Exits 0 when all is well, 1 when\n"
    "it found a problem. To see whether the server answers it sends a request for an operation no\n"
    "server has, which is refused and records nothing.\n";

namespace {

constexpr std::chrono::milliseconds PROBE_TIMEOUT{2000};
constexpr const char* HOOK_NAME = "vesk-tui-hook";
constexpr const char* SERVE_HINT = "vesk-tui-journal serve --socket PATH --journal FILE";

std::string shown(std::string_view text) { return vesk_tui_core::debug_text(text); }

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The hook as the agents would start it: the first executable vesk-tui-hook on PATH.
std::optional<std::string> find_hook(const Environment& env, const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path->find(':', start);
    std::string dir = path->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir.push_back('.');  // an empty PATH entry is the current directory
    const std::string candidate = dir + "/" + HOOK_NAME;
    const auto status = env.file_status(candidate, true);
    if (status && S_ISREG(status->mode) && env.may_execute(candidate)) return candidate;
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

void check_hook(const Environment& env, std::vector<Finding>& findings, std::vector<std::string>& good) {
  const auto hook = find_hook(env, env.variable("PATH"));
  if (hook) {
    good.push_back("the hook is " + *hook);
    return;
  }
  findings.push_back({std::string(HOOK_NAME) + " is not on PATH, so agents cannot start it",
                      "install it into a directory on PATH (install -m 0755 build/tui/bin/vesk-tui-hook "
                      "~/.local/bin/), or write its absolute path in each hook command"});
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

void check_socket(const Environment& env, const ServerProbe& probe_on, std::vector<Finding>& findings,
                  std::vector<std::string>& good) {
  const auto socket = env.variable("VESK_TUI_SOCKET");
  if (!socket || socket->empty()) {
    findings.push_back({std::string("VESK_TUI_SOCKET is ") + (socket ? "empty" : "not set") +
                            ", so hooks read their input and record nothing",
                        "export VESK_TUI_SOCKET=PATH of the server's socket where the agent starts (the "
                        "workspace server sets it in its terminals; for a local server run " +
                            std::string(SERVE_HINT) +
                            "); an agent started from a desktop launcher needs it in its own environment"});
    return;
  }
  const std::string at = shown(*socket);
  check_socket_directory(env, *socket, findings);
  const auto st = env.file_status(*socket, false);
  if (!st) {
    findings.push_back({"VESK_TUI_SOCKET=" + at + " does not exist (" + st.error().chain() + ")",
                        "start the server on it (" + std::string(SERVE_HINT) +
                            "), or point VESK_TUI_SOCKET at the socket of the running server"});
    return;
  }
  if (!S_ISSOCK(st->mode)) {
    findings.push_back({"VESK_TUI_SOCKET=" + at + " is not a socket", "point VESK_TUI_SOCKET at the server's socket"});
    return;
  }
  const ProbeResult probe = probe_on(*socket);
  switch (probe.outcome) {
    case ProbeOutcome::Answers:
      good.push_back("the server on " + at + " answers");
      return;
    case ProbeOutcome::NothingListens:
      findings.push_back({"nobody listens on " + at + " (a server that stopped may have left it behind)",
                          "start the server (" + std::string(SERVE_HINT) + ")"});
      return;
    case ProbeOutcome::NoPermission:
      findings.push_back({"you may not connect to " + at + " (" + probe.detail + ")",
                          "run the agent as the user that runs the server, or fix the socket's owner"});
      return;
    case ProbeOutcome::NotAnswering:
      findings.push_back({"the server on " + at + " does not answer: " + probe.detail, "restart the server"});
      return;
    case ProbeOutcome::Failed:
      findings.push_back({"cannot connect to " + at + ": " + probe.detail,
                          "point VESK_TUI_SOCKET at the server's socket"});
      return;
  }
}

}  // namespace

Checkup check_hooks_setup(const Environment& env, const ServerProbe& probe) {
  Checkup checkup;
  check_socket(env, probe, checkup.findings, checkup.good);
  check_terminal_id(env, checkup.findings);
  check_hook(env, checkup.findings, checkup.good);
  return checkup;
}

int run_doctor(const Args& args, Environment& env) {
  if (auto options = command_options(args, {}, "doctor", DOCTOR_USAGE); !options) return report(options.error());
  const auto [findings, good] =
      check_hooks_setup(env, [](const std::string& socket) { return probe_server(socket, PROBE_TIMEOUT); });

  const Palette p = palette(use_colour(stdout, env));
  std::string out;
  for (const Finding& f : findings)
    out += std::string(p.red) + "problem: " + std::string(p.reset) + vesk_tui_core::escape_unprintable(f.problem) +
           "; fix: " + vesk_tui_core::escape_unprintable(f.fix) + "\n";
  if (findings.empty()) {
    out += std::string(p.green) + "ok: " + std::string(p.reset) + "hooks can record";
    for (const std::string& g : good) out += "; " + vesk_tui_core::escape_unprintable(g);
    out += "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return findings.empty() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace vesk_tui_journal
