#pragma once

#include <span>
#include <string>
#include <string_view>

// The agents `vesk-tui-journal wire` knows: where each keeps its hooks, how an entry looks in
// its format, and which of its events are worth recording. One row per agent, fixed data.
namespace vesk_tui_journal {

enum class ConfigSyntax {
  Json,            // a JSON file of hooks, merged in place
  HermesYaml,      // Hermes' config.yaml: our block is added only where no hooks section exists
  OpencodePlugin,  // no command hooks: the plugin file is installed instead
};

// What the configuration path is relative to.
enum class ConfigBase {
  Home,              // $HOME
  CurrentDirectory,  // a project's file, in the directory wire runs in
  ConfigHome,        // $XDG_CONFIG_HOME, else $HOME/.config
};

// How an event's list holds a handler: Claude's groups ({"matcher", "hooks": [handler]}), the
// handler itself, or the handler itself except that tool events take groups (Antigravity).
enum class Nesting { Grouped, Flat, FlatToolsGrouped };

// How the agent turns a command text into a program and its arguments, which decides how a hook
// path with spaces or quotes must be written.
enum class CommandSplit {
  Shell,         // run by a POSIX shell
  Shlex,         // split with Python's shlex and run without a shell (Hermes)
  Undocumented,  // a path that needs quoting is refused
};

// Where --socket can set VESK_TUI_SOCKET for the hooks.
enum class SocketPlace {
  None,         // nowhere: the variable must come from the agent's own environment
  HandlerEnv,   // the handler's own "env" object
  SettingsEnv,  // the settings' top-level "env" object, applied to the agent's whole session
  Plugin,       // the opencode plugin's settings line, used where opencode's environment has none
};

struct WiredEvent {
  std::string_view name;  // the agent's own spelling, the hook's second argument
  bool tool;              // concerns one tool: grouped formats give it a matcher
};

struct AgentWiring {
  std::string_view agent;   // the name wire takes
  std::string_view source;  // the hook's first argument, the source that gets this agent's rules
  // Another source whose vesk-tui-hook entries in this file are ours too, replaced rather than
  // doubled ("" for none).
  std::string_view former_source;
  ConfigSyntax syntax;
  ConfigBase base;
  std::string_view config_path;    // relative to `base`
  std::string_view event_map_key;  // the root's member that maps events to lists; "" for the root
  Nesting nesting;
  std::string_view tool_matcher;  // the matcher of a tool event's group; "" for none
  std::string_view command_key;   // the handler member holding the command text
  bool typed;                     // handlers carry "type": "command"
  std::string_view handler_name;  // a "name" for each handler, or ""
  std::string_view timeout_key;   // "" when the format has no per-hook time limit
  unsigned timeout;               // in the agent's own unit
  bool versioned;                 // the root carries "version": 1
  SocketPlace socket;
  CommandSplit split;
  std::string_view after_write;  // what the user must still do once the file is written, or ""
  std::span<const WiredEvent> events;
};

// Every agent, in the order help and docs list them.
std::span<const AgentWiring> wired_agents();
// The row of `agent`, or null.
const AgentWiring* find_wired_agent(std::string_view agent);
// "claude-code, cursor, ...": the names wire and kinds take.
std::string known_agents_text();

}  // namespace vesk_tui_journal
