#include "tui/journal/wiring/agent_checkup.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "tui-core/json/json.h"
#include "tui-core/text.h"
#include "tui/journal/agents.h"
#include "tui/journal/default_paths.h"
#include "tui/journal/wiring/command_splitters.h"
#include "tui/journal/wiring/config_path.h"
#include "tui/journal/wiring/hermes_yaml.h"
#include "tui/journal/wiring/hook_command.h"
#include "tui/journal/wiring/opencode_plugin.h"

namespace vesk_tui_journal {
namespace {

using vesk_tui_core::Json;

std::string shown(std::string_view text) { return vesk_tui_core::debug_text(text); }

// One hook entry that runs our program, as the agent's file holds it.
struct OurEntry {
  std::string program;  // the first word: a path or the bare name
  std::string source;
  std::string event;
  std::string command;
  std::string socket;  // the socket its command or its own env gives the hook, or ""
};

// An event key the agent does not have.
struct UnknownKey {
  std::string key;
  std::string_view nearest;
};

struct Scan {
  std::vector<OurEntry> entries;
  std::vector<UnknownKey> unknown_keys;
  std::string settings_socket;  // VESK_TUI_SOCKET in the settings' env (an earlier wire's --socket)
};

// Our program as the first word, and nothing a shell would run before it: a word such as
// "touch${IFS}x;/vesk-tui-hook" runs something else first and is no entry of ours.
bool runs_our_program(std::string_view word) {
  if (word.find_first_of(";|&$`(){}<>*?[]!\n") != std::string_view::npos) return false;
  const auto slash = word.rfind('/');
  return (slash == std::string_view::npos ? word : word.substr(slash + 1)) == HOOK_NAME;
}

void collect_handler(const Json& handler, const AgentWiring& agent, Scan& scan) {
  const Json* command = vesk_tui_core::json_member(handler, agent.command_key);
  if (command == nullptr || !command->is_string()) return;
  // Where a shell runs it, the command may lead with the socket as wire writes it.
  const auto led = agent.socket == SocketPlace::Command ? split_socket_lead(command->str()) : std::nullopt;
  const auto words = split_words(led ? led->rest : command->str());
  if (!words || words->size() != 3 || !runs_our_program((*words)[0])) return;
  OurEntry entry{(*words)[0], (*words)[1], (*words)[2], std::string(command->str()), led ? led->socket : ""};
  const Json* socket = vesk_tui_core::json_at(handler, {"env", "VESK_TUI_SOCKET"});
  // The handler's own env replaces the environment's, and so the command's lead.
  if (socket != nullptr && socket->is_string() && !socket->str().empty()) entry.socket = socket->str();
  scan.entries.push_back(std::move(entry));
}

// Every handler under the event map, whatever the nesting: a handler itself, or a group of them;
// and each key of an event list that names no event the agent has.
void scan_event_map(const Json* map, const AgentWiring& agent, Scan& scan) {
  if (map == nullptr || !map->is_object()) return;
  for (const auto* at : vesk_tui_core::members_in_input_order(*map)) {
    const auto& member = *at;
    if (!member.value.is_array()) continue;
    if (!known_event(agent, member.key()))
      scan.unknown_keys.push_back({std::string(member.key()), nearest_event(agent, member.key())});
    for (const Json& item : member.value.items()) {
      collect_handler(item, agent, scan);
      if (const Json* group = vesk_tui_core::json_member(item, "hooks"); group != nullptr && group->is_array())
        for (const Json& handler : group->items()) collect_handler(handler, agent, scan);
    }
  }
}

bool program_runs(const Environment& env, const std::string& program) { return program_file(env, program).has_value(); }

// The owner of the program `file` when neither the user nor root is: whoever owns it decides what
// runs with the user's rights at every hook, so it is no hook of ours to vouch for.
std::optional<uid_t> foreign_owner(const Environment& env, const std::string& file) {
  const auto status = env.file_status(file, true);
  if (!status || status->owner == env.user() || status->owner == 0) return std::nullopt;
  return status->owner;
}

std::string foreign_program_problem(const std::string& config, const std::string& file, uid_t owner,
                                    std::string_view agent) {
  return shown(config) + " runs " + shown(file) + ", which belongs to another user (uid " + std::to_string(owner) +
         "), not to you or root: whatever they put there runs with your rights at every hook of " +
         std::string(agent);
}

// "vesk-tui-journal wire AGENT --write --hook HOOK", with the hook a fix should write, or the
// install that puts one where it can be written; the hook's path quoted for pasting.
std::string hook_fix(const Environment& env, const AgentWiring& agent, Installation installation) {
  const auto hook = hook_for_commands(env, installation);
  if (!hook) return install_hook_fix(env, installation);
  const std::string wire = "vesk-tui-journal wire " + std::string(agent.agent) + " --write --hook " + quote_word(*hook);
  if (installation == Installation::DebianPackage) return "the package installs " + *hook + ": run " + wire;
  if (program_file(env, *hook)) return "run " + wire;
  return install_hook_fix(env, installation) + ", then run " + wire;
}

std::string foreign_program_fix(const Environment& env, const AgentWiring& agent, Installation installation) {
  return "remove those entries, or point them at a vesk-tui-hook you or root installed: " +
         hook_fix(env, agent, installation);
}

// Where a trap's finding stands among its agent's findings, as doctor has always listed them: one
// the entries show (by the sources they name) before the socket's, one kept outside the file after
// all of them.
enum class TrapPlace { InEntries, OutsideFile };

TrapPlace place_of(AgentTrap trap) {
  switch (trap) {
    case AgentTrap::GrokRunsClaudeSettings: return TrapPlace::InEntries;
    case AgentTrap::CodexHooksUntrusted:
    case AgentTrap::CopilotFolderUntrusted: return TrapPlace::OutsideFile;
  }
  return TrapPlace::OutsideFile;
}

class Checker {
 public:
  Checker(const Environment& env, const FileReader& read, Installation installation, const std::string& socket)
      : env_(env), read_(read), installation_(installation), socket_(socket) {}

  AgentCheckup run() {
    for (const AgentWiring& agent : wired_agents()) check(agent);
    if (wired_ == 0)
      add("", "no agent's file runs vesk-tui-hook, so nothing is recorded",
          "run vesk-tui-journal wire AGENT --write for each agent you use (" + known_agents_text() + ")");
    return std::move(checkup_);
  }

 private:
  void add(std::string_view agent, std::string problem, std::string fix) {
    checkup_.findings.push_back({std::string(agent), std::move(problem), std::move(fix)});
  }

  // The file's bytes; nothing when it is absent, or when it cannot be read and a finding says why.
  std::optional<std::string> read(const AgentWiring& agent, const std::string& path) {
    auto bytes = read_(path);
    if (!bytes) {
      add(agent.agent, "cannot read " + shown(path) + " (" + bytes.error().chain() + "), so " +
                           std::string(agent.agent) + " cannot read its hooks either",
          "make " + shown(path) + " a regular file you own and may read");
      return std::nullopt;
    }
    return std::move(*bytes);
  }

  void check(const AgentWiring& agent) {
    const auto path = default_config_path(agent, env_);
    if (!path) return;
    switch (agent.syntax) {
      case ConfigSyntax::Json: return check_json(agent, *path);
      case ConfigSyntax::HermesYaml: return check_hermes(agent, *path);
      case ConfigSyntax::OpencodePlugin: return check_opencode(agent, *path);
    }
  }

  void check_json(const AgentWiring& agent, const std::string& path) {
    auto bytes = read(agent, path);
    if (!bytes) return;
    if (bytes->find_first_not_of(" \t\r\n") == std::string::npos) return;
    auto document = vesk_tui_core::read_json(*bytes);
    if (!document) {
      add(agent.agent, shown(path) + " is not valid JSON (" + document.error().chain() + "), so " +
                           std::string(agent.agent) + " reads none of its hooks",
          "repair it; vesk-tui-journal wire " + std::string(agent.agent) + " prints the entries it should hold");
      return;
    }
    const Json& root = document->root();
    Scan scan;
    scan_event_map(agent.event_map_key.empty() ? &root : vesk_tui_core::json_member(root, agent.event_map_key),
                   agent, scan);
    if (agent.event_map_key.empty()) {
      // droid reads the events at the top of hooks.json and ignores a wrapper without a word.
      if (const Json* wrapper = vesk_tui_core::json_member(root, "hooks"); wrapper != nullptr && wrapper->is_object()) {
        Scan wrapped;
        scan_event_map(wrapper, agent, wrapped);
        add(agent.agent,
            shown(path) + " holds its events under \"hooks\", which " + std::string(agent.agent) +
                " ignores without a word" + (wrapped.entries.empty() ? "" : ", ours among them"),
            "move the events to the top level of the file; vesk-tui-journal wire " + std::string(agent.agent) +
                " --write puts ours there");
      }
    }
    const Json* settings_socket = vesk_tui_core::json_at(root, {"env", "VESK_TUI_SOCKET"});
    if (settings_socket != nullptr && settings_socket->is_string()) scan.settings_socket = settings_socket->str();
    // A key the agent does not have runs none of the hooks under it (Claude warns and goes on).
    for (const UnknownKey& unknown : scan.unknown_keys)
      add(agent.agent,
          shown(path) + " has the event key " + shown(unknown.key) + ", which " + std::string(agent.agent) +
              " does not have, so the hooks under it never run",
          "rename " + shown(unknown.key) + " to " + shown(unknown.nearest) + " in " + shown(path));
    if (scan.entries.empty()) return;
    ++wired_;
    check_entries(agent, path, scan);
  }

  void check_entries(const AgentWiring& agent, const std::string& path, const Scan& scan) {
    std::set<std::string> sources;
    std::set<std::string> programs;
    std::set<std::string> events;
    for (const OurEntry& entry : scan.entries) {
      sources.insert(entry.source);
      programs.insert(entry.program);
      if (own_source(agent, entry.source)) events.insert(entry.event);
    }
    for (const std::string& event : events) {
      if (known_event(agent, event)) continue;
      const std::string nearest(nearest_event(agent, event));
      add(agent.agent,
          shown(path) + " runs vesk-tui-hook for the event " + shown(event) + ", which " + std::string(agent.agent) +
              " does not have, so those records carry a name no rule knows",
          "write " + nearest + " for " + shown(event) + " in that command in " + shown(path) + " (vesk-tui-hook " +
              std::string(agent.source) + " " + nearest + ")");
    }
    for (const std::string& source : sources) {
      if (own_source(agent, source)) continue;
      if (find_source_owner(source) == nullptr) {
        add(agent.agent,
            shown(path) + " runs vesk-tui-hook with the agent source " + shown(source) +
                ", which no rule knows: those events lose " + std::string(agent.agent) +
                "'s rules and its sub-agents are drawn as orphans",
            "write " + std::string(agent.source) + " for " + shown(source) + " in those commands");
      } else {
        add(agent.agent,
            shown(path) + " runs vesk-tui-hook with the agent source " + shown(source) + ", whose rules are not " +
                std::string(agent.agent) + "'s",
            "write " + std::string(agent.source) + " for " + shown(source) + " in those commands");
      }
    }
    std::string missing;
    std::size_t wired = 0;
    for (const WiredEvent& event : agent.events) {
      if (events.count(std::string(event.name)) != 0) {
        ++wired;
        continue;
      }
      missing += (missing.empty() ? "" : ", ") + std::string(event.name);
    }
    if (wired == 0) {
      add(agent.agent, shown(path) + " runs vesk-tui-hook for none of the events worth recording",
          "run vesk-tui-journal wire " + std::string(agent.agent) + " --write");
    } else if (!missing.empty()) {
      add(agent.agent, shown(path) + " runs vesk-tui-hook for " + std::to_string(wired) + " of " +
                           std::to_string(agent.events.size()) + " events; not for " + missing,
          "run vesk-tui-journal wire " + std::string(agent.agent) + " --write, which adds the rest");
    }
    bool foreign = false;
    for (const std::string& program : programs) {
      if (const auto file = program_file(env_, program)) {
        if (const auto owner = foreign_owner(env_, *file)) {
          add(agent.agent, foreign_program_problem(path, *file, *owner, agent.agent),
              foreign_program_fix(env_, agent, installation_));
          foreign = true;
        }
        continue;
      }
      add(agent.agent,
          shown(path) + " runs " + shown(program) +
              (program.find('/') == std::string::npos ? ", which is not on PATH" : ", which is not an executable file") +
              ", so every hook of " + std::string(agent.agent) + " fails",
          hook_fix(env_, agent, installation_));
    }
    check_traps(agent, TrapPlace::InEntries, path, sources);
    check_sockets(agent, path, scan);
    // Advice to trust the hooks would vouch for another user's program.
    if (foreign) return;
    checkup_.good.push_back(std::string(agent.agent) + ": " + std::to_string(wired) + " events in " + shown(path));
    check_traps(agent, TrapPlace::OutsideFile, path, sources);
  }

  // Hooks of `agent` in `path` that name no socket, in an environment that has none.
  void check_no_socket(const AgentWiring& agent, const std::string& path) {
    if (env_.nonempty_variable("VESK_TUI_SOCKET")) return;
    add(agent.agent,
        shown(path) + " sets no VESK_TUI_SOCKET and this environment has none, so " + std::string(agent.agent) +
            "'s hooks record nothing",
        agent.socket == SocketPlace::Command
            ? "run " + wire_socket_command(agent) + ", which writes the socket into the commands (a VESK_TUI_SOCKET " +
                  "set where " + std::string(agent.agent) + " starts still wins)"
            : "export VESK_TUI_SOCKET=" + quote_word(socket_) + " where " + std::string(agent.agent) +
                  " starts: it runs its hooks without a shell, so they cannot carry it");
  }

  std::string wire_socket_command(const AgentWiring& agent) const {
    return "vesk-tui-journal wire " + std::string(agent.agent) + " --write --socket " + quote_word(socket_);
  }

  // Whether the socket reaches the hooks where the environment gives none: from their commands
  // (as wire writes them), their own env or the settings' (as an earlier wire wrote them).
  void check_sockets(const AgentWiring& agent, const std::string& path, const Scan& scan) {
    if (env_.nonempty_variable("VESK_TUI_SOCKET")) return;
    bool without = false;
    std::set<std::string> sockets;
    for (const OurEntry& entry : scan.entries) {
      const std::string& socket = entry.socket.empty() ? scan.settings_socket : entry.socket;
      if (socket.empty())
        without = true;
      else
        sockets.insert(socket);
    }
    if (without) check_no_socket(agent, path);
    // The socket the fixes name is the environment's finding; any other must have a server.
    const std::vector<std::string> running = env_.serving_sockets();
    for (const std::string& socket : sockets) {
      if (socket == socket_) continue;
      if (running.empty()) {
        const auto st = env_.file_status(socket, false);
        if (st && S_ISSOCK(st->mode)) continue;
      } else if (std::find(running.begin(), running.end(), socket) != running.end()) {
        continue;
      }
      add(agent.agent, shown(path) + " gives its hooks the socket " + shown(socket) + ", where no server listens",
          "run " + wire_socket_command(agent) + ", or start a server there (vesk-tui-journal serve --socket " +
              quote_word(socket) + ")");
    }
  }

  // The agent's traps whose findings stand at `place`, in the order of its row.
  void check_traps(const AgentWiring& agent, TrapPlace place, const std::string& path,
                   const std::set<std::string>& sources) {
    for (AgentTrap trap : agent.traps) {
      if (place_of(trap) != place) continue;
      switch (trap) {
        case AgentTrap::GrokRunsClaudeSettings: check_grok_runs_settings(agent, path, sources); break;
        case AgentTrap::CodexHooksUntrusted: check_codex_trust(agent); break;
        case AgentTrap::CopilotFolderUntrusted: check_copilot_trust(agent); break;
      }
    }
  }

  // Grok sets GROK_HOOK_EVENT, under which the hook skips the agent's source but not its former one.
  void check_grok_runs_settings(const AgentWiring& agent, const std::string& path,
                                const std::set<std::string>& sources) {
    if (agent.former_source.empty() || sources.count(std::string(agent.former_source)) == 0 || !env_.home() ||
        !env_.file_status(*env_.home() + "/.grok", true))
      return;
    add(agent.agent,
        shown(path) + " runs vesk-tui-hook with the source " + std::string(agent.former_source) +
            ", and Grok runs Claude's settings too: each Grok turn is recorded a second time as " +
            std::string(agent.former_source),
        "run vesk-tui-journal wire " + std::string(agent.agent) + " --write, which writes the source " +
            std::string(agent.source) + ", skipped under Grok");
  }

  // codex keeps the hash of each hook it was told to trust in its config.toml, and skips the others.
  void check_codex_trust(const AgentWiring& agent) {
    const auto home = env_.home();
    if (!home) return;
    const std::string config = *home + "/.codex/config.toml";
    auto bytes = read_(config);
    if (bytes && *bytes && (*bytes)->find("trusted_hash") != std::string::npos) return;
    add(agent.agent,
        "no hook is trusted in " + shown(config) + ", and codex skips untrusted hooks without a word (codex exec too)",
        "start codex, open /hooks and trust the vesk-tui-hook entries");
  }

  // Copilot CLI loads a project's .github/hooks only in a folder the user trusts.
  void check_copilot_trust(const AgentWiring& agent) {
    const auto home = env_.home();
    const auto here = env_.current_folder();
    if (!home || !here) return;
    const std::string config = *home + "/.copilot/config.json";
    auto bytes = read_(config);
    if (bytes && *bytes) {
      if (auto document = vesk_tui_core::read_json(**bytes)) {
        const Json* folders = vesk_tui_core::json_member(document->root(), "trusted_folders");
        if (folders != nullptr && folders->is_array()) {
          for (const Json& folder : folders->items()) {
            if (!folder.is_string()) continue;
            std::string trusted(folder.str());
            while (trusted.size() > 1 && trusted.back() == '/') trusted.pop_back();
            if (*here == trusted || here->rfind(trusted + "/", 0) == 0 || trusted == "/") return;
          }
        }
      }
    }
    add(agent.agent,
        shown(*here) + " is not among the trusted folders in " + shown(config) +
            ", so Copilot CLI does not load its .github/hooks",
        "start copilot in this folder and accept the trust prompt (or pass --trust-folder)");
  }

  void check_hermes(const AgentWiring& agent, const std::string& path) {
    auto bytes = read(agent, path);
    if (!bytes) return;
    auto hooks = read_hermes_hooks(*bytes, agent, {});
    if (!hooks) {
      add(agent.agent, shown(path) + " does not read as Hermes' configuration (" + hooks.error().chain() + ")",
          "repair it; vesk-tui-journal wire hermes-agent prints the hooks block it should hold");
      return;
    }
    if (!hooks->wired) {
      if (bytes->find(HOOK_NAME) == std::string::npos) return;
      ++wired_;
      add(agent.agent, shown(path) + " runs vesk-tui-hook for some of its events only, or not as wire writes it",
          "compare its hooks section with what vesk-tui-journal wire hermes-agent prints");
      check_no_socket(agent, path);
      return;
    }
    ++wired_;
    check_no_socket(agent, path);
    checkup_.good.push_back(std::string(agent.agent) + ": " + std::to_string(agent.events.size()) + " events in " +
                            shown(path));
  }

  void check_opencode(const AgentWiring& agent, const std::string& path) {
    const std::string folder = path.substr(0, path.rfind("/plugins/"));
    if (auto present = read_(path); present && !*present) {
      if (env_.file_status(folder, true))
        add(agent.agent, "opencode is set up in " + shown(folder) + " but its plugin " + shown(path) + " is missing",
            "run vesk-tui-journal wire opencode --write");
      return;
    }
    auto bytes = read(agent, path);
    if (!bytes) return;
    ++wired_;
    auto settings = read_plugin_settings(*bytes);
    if (!settings) {
      add(agent.agent,
          shown(path) + " is an older plugin (" + settings.error().chain() +
              "): it loses the last events when opencode exits and reads messages as sessions",
          "run vesk-tui-journal wire opencode --write");
      return;
    }
    if (const auto file = settings->hook.empty() ? std::nullopt : program_file(env_, settings->hook)) {
      if (const auto owner = foreign_owner(env_, *file)) {
        add(agent.agent, foreign_program_problem(path, *file, *owner, agent.agent),
            foreign_program_fix(env_, agent, installation_));
        return;
      }
    }
    if (!settings->hook.empty() ? !program_runs(env_, settings->hook)
                                : !env_.nonempty_variable("VESK_TUI_HOOK") && !program_runs(env_, std::string(HOOK_NAME))) {
      add(agent.agent,
          settings->hook.empty() ? shown(path) + " records no hook path, and vesk-tui-hook is not on PATH"
                                 : shown(path) + " runs " + shown(settings->hook) + ", which is not an executable file",
          hook_fix(env_, agent, installation_));
    }
    if (settings->socket.empty() && !env_.nonempty_variable("VESK_TUI_SOCKET")) {
      add(agent.agent, shown(path) + " records no socket and this environment has none, so opencode records nothing",
          "run vesk-tui-journal wire opencode --write --socket " + quote_word(socket_) +
              ", which records it in the plugin");
    }
    checkup_.good.push_back("opencode: the plugin in " + shown(path));
  }

  const Environment& env_;
  const FileReader& read_;
  Installation installation_;
  const std::string& socket_;
  AgentCheckup checkup_;
  int wired_ = 0;
};

}  // namespace

AgentCheckup check_agent_files(const Environment& env, const FileReader& read, Installation installation,
                               const std::string& socket) {
  return Checker(env, read, installation, socket).run();
}

}  // namespace vesk_tui_journal
