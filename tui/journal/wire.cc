// vesk-tui-journal wire: an agent's hooks configuration, printed or merged into its own file.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tui-core/json/json.h"
#include "tui-core/text.h"
#include "tui/journal/agents.h"
#include "tui/journal/arguments.h"
#include "tui/journal/default_paths.h"
#include "tui/journal/subcommands.h"
#include "tui/journal/wiring/config_file.h"
#include "tui/journal/wiring/command_splitters.h"
#include "tui/journal/wiring/config_path.h"
#include "tui/journal/wiring/hermes_yaml.h"
#include "tui/journal/wiring/hook_command.h"
#include "tui/journal/wiring/json_merge.h"
#include "tui/journal/wiring/project_hooks.h"
#include "tui/journal/wiring/opencode_plugin.h"

namespace vesk_tui_journal {

const char* const WIRE_USAGE =
    "usage: vesk-tui-journal wire AGENT [--write] [--config PATH] [--hook PATH] [--socket PATH]\n"
    "Prints AGENT's hooks configuration in AGENT's own format: vesk-tui-hook commands with the agent\n"
    "source that gets AGENT's rules, for the events worth recording. AGENT is one of claude-code,\n"
    "cursor, codex, gemini, copilot, factory, codebuddy, hermes-agent, antigravity, grok, opencode.\n"
    "  --write        merge it into AGENT's user-level file (copilot: .github/hooks/ in this folder;\n"
    "                 opencode: install the plugin); every other key and hook is kept, a second run\n"
    "                 changes nothing, and the file is backed up once to FILE.vesk-backup. A file\n"
    "                 that does not parse, a symbolic link or a read-only file is left unchanged.\n"
    "                 hermes-agent: only a config.yaml without a hooks section is written to.\n"
    "  --config PATH  write to PATH instead\n"
    "  --hook PATH    the absolute path of vesk-tui-hook to put in the commands (opencode: in the\n"
    "                 plugin's settings line)\n"
    "  --socket PATH  the socket the hooks use where the agent's environment names none; by default\n"
    "                 $VESK_TUI_SOCKET, else the one `vesk-tui-journal serve` listens on without\n"
    "                 options. A command a shell runs carries it as\n"
    "                 VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-PATH}, which a VESK_TUI_SOCKET set where the\n"
    "                 agent starts overrides; opencode: the plugin's settings line. hermes-agent and\n"
    "                 antigravity run their hooks without a shell: --write says what to export.\n"
    "The guide for each agent: docs/agents.md.\n";

namespace {

using vesk_tui_core::fail;
using vesk_tui_core::JsonDocument;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

constexpr OptionSpec WIRE_OPTIONS[] = {
    {"--write", false}, {"--config", true}, {"--hook", true}, {"--socket", true}};

constexpr const char* PLUGIN_FILE = "vesk-tui-hook.js";

const char* const OPENCODE_NOTE =
    "opencode has no command hooks; its hooks are JavaScript plugins. The plugin vesk-tui-hook.js\n"
    "(installed in share/vesk-tui-hook/opencode/ under the installation prefix) runs, without a\n"
    "shell, with the event as JSON on standard input:\n"
    "\n"
    "  vesk-tui-hook opencode <event type>      for each bus event of the agent's work\n"
    "  vesk-tui-hook opencode tool.execute.before\n"
    "  vesk-tui-hook opencode tool.execute.after\n"
    "\n"
    "Install it into opencode's plugin folder with\n"
    "\n"
    "  vesk-tui-journal wire opencode --write\n"
    "\n"
    "It reads VESK_TUI_SOCKET, and VESK_TUI_HOOK (the hook's absolute path; unset: vesk-tui-hook on\n"
    "PATH), from the environment opencode starts in; --write records the hook (--hook) and the socket\n"
    "(--socket, else $VESK_TUI_SOCKET, else the local server's) in the installed plugin for when that\n"
    "environment has none.\n";

// A path written into another program's configuration: absolute, since a relative one would
// resolve against whatever folder the agent runs in, and one line of valid text for any reader.
Status check_written_path(std::string_view option, const std::string& path) {
  if (path.empty() || path.front() != '/')
    return fail(std::string(option) + " needs an absolute path, not " + vesk_tui_core::debug_text(path));
  if (vesk_tui_core::has_control_character(path) || !vesk_tui_core::is_valid_utf8(path))
    return fail(std::string(option) + " " + vesk_tui_core::debug_text(path) +
                " holds a control character or is not UTF-8");
  // YAML 1.1 readers take U+2028 and U+2029 for line breaks, which would cut the path in two.
  if (path.find("\xE2\x80\xA8") != std::string::npos || path.find("\xE2\x80\xA9") != std::string::npos)
    return fail(std::string(option) + " " + vesk_tui_core::debug_text(path) +
                " holds a line or paragraph separator, which some agents' readers take for a line break");
  return {};
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

void print_out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string shown(std::string_view path) { return vesk_tui_core::escape_unprintable(path); }

void report_written(const ConfigFile& file, const std::string& backup, const std::string& what) {
  std::string line = "wrote " + shown(file.path) + ": " + what;
  if (!backup.empty()) line += "; the file as it was is in " + shown(backup);
  else if (file.exists)
    line += "; the backup made before its first change stays in " + shown(file.path + std::string(BACKUP_SUFFIX));
  print_out(line + "\n");
}

// Trusting a project's folder runs every hook in it, not only ours: the user sees the others first.
void report_project_commands(const AgentWiring& agent, const std::string& path, const WireOptions& options) {
  if (agent.base != ConfigBase::CurrentDirectory) return;
  const auto foreign = foreign_project_commands(std::filesystem::path(path).parent_path().string(), agent, options);
  if (foreign.empty()) return;
  std::string text = "the project's hooks also hold commands wire did not write, which " + std::string(agent.agent) +
                     " runs too once you trust this folder; read them first:\n";
  for (const ForeignCommand& c : foreign) {
    text += "  ";
    text += shown(c.file);
    if (!c.event.empty()) {
      text += ' ';
      text += shown(c.event);
    }
    text += ": ";
    text += shown(c.command);
    text += '\n';
  }
  print_out(text);
}

void report_next(const AgentWiring& agent, const WireOptions& options) {
  // No shell runs these hooks and the file has no place for the variable: the one line to paste.
  if (agent.socket == SocketPlace::None)
    print_out(std::string(agent.agent) + " runs its hooks without a shell, so they cannot carry the socket: export " +
              "VESK_TUI_SOCKET=" + shown(quote_word(options.socket.value_or(options.default_socket))) + " where " +
              std::string(agent.agent) + " starts\n");
  if (!agent.after_write.empty()) print_out("next: " + std::string(agent.after_write) + "\n");
}

// Reads, checks, merges and replaces an agent's JSON file.
CommandResult<int> write_json(const AgentWiring& agent, const std::string& path, const WireOptions& options,
                              bool make_dirs) {
  auto file = read_config_file(path);
  if (!file) return failed(file.error().chain());
  JsonDocument document;
  if (!blank(file->bytes)) {
    auto parsed = vesk_tui_core::read_json(file->bytes);
    if (!parsed)
      return failed(path + " is not plain JSON (" + parsed.error().chain() +
                    "); comments and trailing commas cannot be kept, so it was left unchanged");
    document = std::move(*parsed);
  }
  auto merged = merge_json_hooks(document, agent, options);
  if (!merged) return failed(path + ": " + merged.error().chain() + "; left unchanged");
  for (const std::string& note : merged->notes) print_note(path + ": " + note);
  if (!merged->changed()) {
    print_out(shown(path) + " already runs vesk-tui-hook for every event; nothing changed\n");
    report_project_commands(agent, path, options);
    report_next(agent, options);
    return EXIT_OK;
  }
  if (make_dirs && !file->exists) {
    if (auto made = make_parent_directories(path); !made) return failed(made.error().chain());
  }
  auto backup = replace_config_file(*file, render_json_config(document, file->bytes));
  if (!backup) return failed(backup.error().chain());
  std::string what = std::to_string(merged->added) + " hooks added";
  if (merged->updated != 0) what += ", " + std::to_string(merged->updated) + " of ours brought up to date";
  if (merged->version_set) what += ", \"version\" set";
  report_written(*file, *backup, what);
  report_project_commands(agent, path, options);
  report_next(agent, options);
  return EXIT_OK;
}

// Hermes' YAML is added to only where it has no hooks section: rewriting YAML would lose its comments.
CommandResult<int> write_hermes(const AgentWiring& agent, const std::string& path, const WireOptions& options,
                                bool make_dirs) {
  auto file = read_config_file(path);
  if (!file) return failed(file.error().chain());
  auto found = read_hermes_hooks(file->bytes, agent, options);
  if (!found) return failed(path + ": " + found.error().chain() + "; left unchanged");
  if (found->wired) {
    print_out(shown(path) + " already runs vesk-tui-hook for every event; nothing changed\n");
    report_next(agent, options);
    return EXIT_OK;
  }
  if (found->has_section) {
    auto block = hermes_hooks_block(agent, options);
    if (!block) return failed(block.error().chain());
    print_out(*block);
    return failed(path + " has a hooks section already, and rewriting it would lose the file's comments: "
                         "add these entries under it by hand (printed on standard output); nothing was written");
  }
  auto text = append_hermes_hooks(file->bytes, agent, options);
  if (!text) return failed(path + ": " + text.error().chain() + "; left unchanged");
  if (make_dirs && !file->exists) {
    if (auto made = make_parent_directories(path); !made) return failed(made.error().chain());
  }
  auto backup = replace_config_file(*file, *text);
  if (!backup) return failed(backup.error().chain());
  report_written(*file, *backup, "hooks section added at its end");
  report_next(agent, options);
  return EXIT_OK;
}

// The plugin shipped beside this program: <prefix>/share/vesk-tui-hook/opencode/ for an installed
// one, the source tree's integrations/opencode/ for one run from its build tree.
Result<std::string> find_opencode_plugin() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot tell where this program is: " + error.message());
  const auto dir = self.parent_path();
  const auto installed = dir / ".." / "share" / "vesk-tui-hook" / "opencode" / PLUGIN_FILE;
  if (std::filesystem::is_regular_file(installed, error)) return installed.lexically_normal().string();
  std::string looked = installed.lexically_normal().string();
#if defined(VESK_JOURNAL_BUILD_DIR) && defined(VESK_OPENCODE_SOURCE_DIR)
  if (std::filesystem::equivalent(dir, VESK_JOURNAL_BUILD_DIR, error)) {
    const auto source = std::filesystem::path(VESK_OPENCODE_SOURCE_DIR) / PLUGIN_FILE;
    if (std::filesystem::is_regular_file(source, error)) return source.string();
    looked += " and " + source.string();
  }
#endif
  return fail("the opencode plugin is not where it is installed (" + looked +
              "); copy integrations/opencode/vesk-tui-hook.js into opencode's plugin folder by hand");
}

// The plugin takes the socket recorded in it only where opencode's environment names none, so the
// local server's default socket is recorded unless another was given (--socket or the variable).
CommandResult<int> write_opencode(const std::string& path, const WireOptions& options, bool make_dirs) {
  auto plugin = find_opencode_plugin();
  if (!plugin) return failed(plugin.error().chain());
  auto source = read_whole_file(*plugin);
  if (!source) return failed(source.error().chain());
  auto file = read_config_file(path);
  if (!file) return failed(file.error().chain());
  // What an installed copy holds stays unless given anew, as a hook entry keeps its program.
  PluginSettings settings;
  if (file->exists) {
    if (auto installed = read_plugin_settings(file->bytes)) settings = *installed;
  }
  if (options.hook) settings.hook = *options.hook;
  if (options.socket) settings.socket = *options.socket;
  if (settings.socket.empty()) settings.socket = options.default_socket;
  auto wired = with_plugin_settings(*source, settings);
  if (!wired) return failed(*plugin + ": " + wired.error().chain());
  if (file->exists && file->bytes == *wired) {
    print_out(shown(path) + " is the plugin already; nothing changed\n");
    return EXIT_OK;
  }
  if (make_dirs && !file->exists) {
    if (auto made = make_parent_directories(path); !made) return failed(made.error().chain());
  }
  auto backup = replace_config_file(*file, *wired);
  if (!backup) return failed(backup.error().chain());
  std::string what = "the plugin from " + shown(*plugin);
  if (!settings.hook.empty()) what += ", running " + shown(settings.hook);
  if (!settings.socket.empty()) what += ", socket " + shown(settings.socket);
  report_written(*file, *backup, what + "; opencode loads it at its next start");
  return EXIT_OK;
}

tl::unexpected<CommandError> usage_error(const std::string& message) {
  return vesk_tui_journal::usage_error("wire", message, WIRE_USAGE);
}

// Prints what --write would add, writing nothing.
CommandResult<int> print_wiring(const AgentWiring& agent, const WireOptions& wiring) {
  switch (agent.syntax) {
    case ConfigSyntax::Json: {
      JsonDocument document;
      auto merged = merge_json_hooks(document, agent, wiring);
      if (!merged) return failed("wire: " + merged.error().chain());
      print_out(render_json_config(document, ""));
      return EXIT_OK;
    }
    case ConfigSyntax::HermesYaml: {
      auto block = hermes_hooks_block(agent, wiring);
      if (!block) return failed("wire: " + block.error().chain());
      print_out(*block);
      return EXIT_OK;
    }
    case ConfigSyntax::OpencodePlugin:
      print_out(OPENCODE_NOTE);
      return EXIT_OK;
  }
  return EXIT_FAILED;
}

CommandResult<int> wire(const Args& args, const Environment& env) {
  const bool named = !args.empty() && args[0].rfind("-", 0) != 0;
  const auto options =
      command_options(named ? Args(args.begin() + 1, args.end()) : args, WIRE_OPTIONS, "wire", WIRE_USAGE);
  if (!options) return tl::unexpected(options.error());
  if (!named) return usage_error("name the agent to wire");
  const AgentWiring* agent = find_wired_agent(args[0]);
  if (agent == nullptr)
    return failed("wire: unknown agent " + vesk_tui_core::debug_text(args[0]) + "; the agents are " +
                  known_agents_text());

  WireOptions wiring;
  const bool write = options->has("--write");
  if (options->has("--config") && !write) return usage_error("--config goes with --write");
  const std::string* config = options->last("--config");
  if (config != nullptr && (config->empty() || vesk_tui_core::has_control_character(*config)))
    return usage_error("--config needs a file name of one line");
  if (const std::string* hook = options->last("--hook")) {
    if (auto checked = check_written_path("--hook", *hook); !checked) return usage_error(checked.error().chain());
    wiring.hook = *hook;
  }
  if (const std::string* socket = options->last("--socket")) {
    if (agent->socket == SocketPlace::None)
      return usage_error(std::string(agent->agent) +
                         " runs its hooks without a shell, so they cannot carry the socket; export VESK_TUI_SOCKET "
                         "where " +
                         std::string(agent->agent) + " starts");
    if (auto checked = check_written_path("--socket", *socket); !checked)
      return usage_error(checked.error().chain());
    wiring.socket = *socket;
  } else if (auto exported = env.nonempty_variable("VESK_TUI_SOCKET")) {
    // The socket this shell's hooks would use: the same for an agent started from another one.
    if (auto checked = check_written_path("VESK_TUI_SOCKET", *exported); !checked)
      return failed("wire: " + checked.error().chain() + "; give --socket PATH");
    wiring.socket = *exported;
  }
  wiring.default_socket = default_socket_path(env);

  if (!write) return print_wiring(*agent, wiring);

  auto path = config != nullptr ? Result<std::string>(*config) : default_config_path(*agent, env);
  if (!path) return failed("wire: " + path.error().chain());
  const bool make_dirs = config == nullptr;
  if (make_dirs && agent->base == ConfigBase::CurrentDirectory) {
    // A cloned project's .github may link anywhere, another agent's hooks included.
    const auto here = env.current_folder();
    if (!here) return failed("wire: cannot tell the current folder: " + here.error().chain());
    if (auto inside = check_no_linked_folders(*here, agent->config_path); !inside)
      return failed("wire: " + inside.error().chain());
  }
  switch (agent->syntax) {
    case ConfigSyntax::Json: return write_json(*agent, *path, wiring, make_dirs);
    case ConfigSyntax::HermesYaml: return write_hermes(*agent, *path, wiring, make_dirs);
    case ConfigSyntax::OpencodePlugin: return write_opencode(*path, wiring, make_dirs);
  }
  return EXIT_FAILED;
}

}  // namespace

int run_wire(const Args& args, Environment& env) { return finish(wire(args, env)); }

}  // namespace vesk_tui_journal
