#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui-core/error.h"
#include "tui/journal/agents.h"

// The command an agent's hook entry runs: how wire writes it and how it knows one of its own.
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

// True when `command` runs vesk-tui-hook (by name, or by an absolute or ~/ path ending in it) with
// exactly the agent's source, or its former source, and `event`, and the shell runs nothing else
// (is_simple_command): an entry of ours, whatever hook path it names.
bool is_our_command(std::string_view command, const AgentWiring& agent, std::string_view event);

// True when `command` is ours and needs no change: the agent's own source, and the program that
// --hook names when it was given.
bool is_current_command(std::string_view command, const AgentWiring& agent, std::string_view event,
                        const WireOptions& options);

// `command`, an entry of ours under its former source, given the agent's source. Without --hook
// the program stays as it was written, even where it leans on the shell (~/bin/vesk-tui-hook).
vesk_tui_core::Result<std::string> with_own_source(std::string_view command, const AgentWiring& agent,
                                                   std::string_view event);

}  // namespace vesk_tui_journal
