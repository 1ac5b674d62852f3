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
  // The socket given anew (--socket, else the VESK_TUI_SOCKET wire runs with): every entry of ours
  // gets it, where the agent's format can carry it.
  std::optional<std::string> socket;
  // The socket a new entry gets when none is given, and an entry of ours that names none: the one
  // `vesk-tui-journal serve` listens on without options. Entries that name one keep theirs.
  std::string default_socket;
};

inline constexpr std::string_view HOOK_NAME = "vesk-tui-hook";

// The command text that runs the hook for `event`: the hook quoted for the agent's way of
// splitting commands, the agent's source and the event; for an agent whose shell runs it
// (SocketPlace::Command) and a non-empty `socket`, led by VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-SOCKET},
// which gives the hook `socket` only where the agent's environment names none. Fails when the
// hook needs quoting and the agent does not document how it splits a command.
vesk_tui_core::Result<std::string> hook_command(const AgentWiring& agent, std::string_view hook,
                                                std::string_view event, std::string_view socket = {});

// A command split where it leads with the socket as hook_command writes it: the socket (its value,
// unquoted) and the command after it. Nothing when `command` does not start with exactly that
// form (an absolute socket quoted as hook_command quotes it, and a blank after it).
struct SocketLed {
  std::string socket;
  std::string_view rest;
};
std::optional<SocketLed> split_socket_lead(std::string_view command);

// True when `command` runs vesk-tui-hook (by name, or by an absolute or ~/ path ending in it) with
// exactly the agent's source, or its former source, and `event`, and the shell runs nothing else
// (is_simple_command): an entry of ours, whatever hook path it names. For an agent whose shell runs
// its commands it may lead with the socket as hook_command writes it; no other form is ours.
bool is_our_command(std::string_view command, const AgentWiring& agent, std::string_view event);

// The socket an entry of ours gives the hook: "" when it names none.
std::string wired_socket(std::string_view command);

// True when `command` is ours and needs no change: the agent's own source, the program that --hook
// names when it was given, and the socket the options choose (for an entry that names one and is
// given none anew, its own).
bool is_current_command(std::string_view command, const AgentWiring& agent, std::string_view event,
                        const WireOptions& options);

// `command`, an entry of ours, brought up to date: the agent's source, the socket the options
// choose, and the program --hook names. Without --hook the program stays as it was written, even
// where it leans on the shell (~/bin/vesk-tui-hook).
vesk_tui_core::Result<std::string> updated_command(std::string_view command, const AgentWiring& agent,
                                                   std::string_view event, const WireOptions& options);

}  // namespace vesk_tui_journal
