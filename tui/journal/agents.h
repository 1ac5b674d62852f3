#pragma once

#include <span>
#include <string>
#include <string_view>

// The agents `vesk-tui-journal` knows, one row each and the only list of them: the names its
// records carry, where it keeps its hooks, how an entry looks in its format, which of its events
// are worth recording and the traps doctor looks for. Fixed data, below both rooms: wiring/ reads
// whole rows, the views only the names (agent_names).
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

// Where wire puts the socket the hooks use when the agent's environment names none. Never in an
// "env" object of the agent's file: those replace a VESK_TUI_SOCKET the terminal set.
enum class SocketPlace {
  None,     // nowhere: the hooks run without a shell, so the variable must come from the agent's
            // own environment
  Command,  // the command, which a shell runs: VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-PATH} before it
  Plugin,   // the opencode plugin's settings line, used where opencode's environment has none
};

// How the agent matches an event key against its events: exactly, or whatever the case and
// underscores (Grok takes PreToolUse, pre_tool_use and preToolUse alike).
enum class EventSpelling { Exact, AnyCase };

// A way an agent is known to skip or double our hook although its file runs it; doctor looks for
// each trap of an agent whose file runs the hook.
enum class AgentTrap {
  GrokRunsClaudeSettings,  // Grok runs Claude's settings too and skips only `source` under it: an
                           // entry with the former source records each Grok turn a second time
  CodexHooksUntrusted,     // codex runs only the hooks trusted, by their hash, in its config.toml
  CopilotFolderUntrusted,  // Copilot CLI loads a project's hooks only in a folder the user trusts
};

struct WiredEvent {
  std::string_view name;  // the agent's own spelling, the hook's second argument
  bool tool;              // concerns one tool: grouped formats give it a matcher
};

struct AgentWiring {
  std::string_view agent;   // the name wire, kinds and the views' --agent take, and the views show
  std::string_view source;  // the hook's first argument, the source that gets this agent's rules
  // Another source this agent's records carry ("" for none): its vesk-tui-hook entries in this
  // file are ours too, replaced rather than doubled, and the views show its records as `agent`'s.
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
  // Every event the agent has, the wired ones among them; empty where the list is open (Hermes
  // takes any plugin hook's name) or the file holds no events (opencode's plugin).
  std::span<const std::string_view> known_events;
  EventSpelling spelling;
  std::span<const AgentTrap> traps;
};

// Every agent, in the order help and docs list them.
std::span<const AgentWiring> wired_agents();
// The row of `agent`, or null.
const AgentWiring* find_wired_agent(std::string_view agent);
// Whether hook entries and records with `source` are `agent`'s: its source or its former one.
bool own_source(const AgentWiring& agent, std::string_view source);
// The row that owns `source`, or null.
const AgentWiring* find_source_owner(std::string_view source);
// Whether `event` is one of the agent's known events, as it spells them; true for every event of an
// agent whose list is open.
bool known_event(const AgentWiring& agent, std::string_view event);
// The known event nearest to `event` by edit distance (the first of equals), or "" for none.
std::string_view nearest_event(const AgentWiring& agent, std::string_view event);
// "claude-code, cursor, ...": the names wire and kinds take.
std::string known_agents_text();

}  // namespace vesk_tui_journal
