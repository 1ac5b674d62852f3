#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui-core/error.h"
#include "tui-core/json/json.h"
#include "tui/journal/wire_agents.h"

// An agent's hooks configuration as wire prints it and merges it into the agent's own file.
namespace vesk_tui_journal {

struct WireOptions {
  // The program the commands run, an absolute path; unset: "vesk-tui-hook" for new entries, and
  // entries of ours keep the program they name.
  std::optional<std::string> hook;
  std::optional<std::string> socket;  // VESK_TUI_SOCKET for the hooks, where the format can set it
};

inline constexpr std::string_view HOOK_NAME = "vesk-tui-hook";

// The command text that runs the hook for `event`: the hook quoted for the agent's way of
// splitting commands, the agent's source and the event. Fails when the hook needs quoting and
// the agent does not document how it splits a command.
vesk_tui_core::Result<std::string> hook_command(const AgentWiring& agent, std::string_view hook,
                                                std::string_view event);

// True when `command` runs vesk-tui-hook (by name or by a path ending in it) with exactly the
// agent's source, or its former source, and `event`: an entry of ours, whatever hook path it names.
bool is_our_command(std::string_view command, const AgentWiring& agent, std::string_view event);

// True when `command` is ours and needs no change: the agent's own source, and the program that
// --hook names when it was given.
bool is_current_command(std::string_view command, const AgentWiring& agent, std::string_view event,
                        const WireOptions& options);

struct MergeOutcome {
  int added = 0;                   // events that had no entry of ours
  int updated = 0;                 // entries of ours whose command or socket changed
  bool version_set = false;        // the root's "version" was added
  bool socket_set = false;         // the settings' "env" got VESK_TUI_SOCKET
  std::vector<std::string> notes;  // things in the file the user should know about
  bool changed() const { return added != 0 || updated != 0 || version_set || socket_set; }
};

// Adds the agent's hooks to the JSON configuration `document` (a null root counts as an empty
// object), in its format. Every other member and hook stays where it is; an event that already
// has an entry of ours gets only its command (source, and program when --hook is given) and
// socket brought up to date; new members go
// after the existing ones. Fails, with `document` then unfit for writing, when the root, the
// event map, an event's list or an entry's env is not of the shape the format needs.
vesk_tui_core::Result<MergeOutcome> merge_json_hooks(vesk_tui_core::JsonDocument& document, const AgentWiring& agent,
                                                     const WireOptions& options);

// The document as text the way `original` was laid out: its indent unit (a tab, or its smallest
// indentation; two spaces for a new or one-line file), its line ends, and a final line end when
// it had one or is new.
std::string render_json_config(const vesk_tui_core::JsonDocument& document, std::string_view original);

// The indent unit of a JSON text; two spaces when no line is indented.
std::string detect_indent(std::string_view text);

// Hermes' `hooks:` block for the agent's events, two spaces per level, ending in a line feed.
vesk_tui_core::Result<std::string> hermes_hooks_block(const AgentWiring& agent, const WireOptions& options);

}  // namespace vesk_tui_journal
