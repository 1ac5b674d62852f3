#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/journal/arguments.h"

// The plumbing every subcommand shares: exit statuses, the one-line messages, option reading.
namespace vesk_tui_journal {

using Args = std::vector<std::string>;

inline constexpr int EXIT_OK = 0;
// The work failed: an unreadable journal, a finding of doctor, an unknown agent, a file left unchanged.
inline constexpr int EXIT_FAILED = 1;
// The command line was wrong, or the server could not start.
inline constexpr int EXIT_USAGE = 2;

// Names the journal when --journal is not given, for serve, show and tree alike.
inline constexpr const char* JOURNAL_ENV = "VESK_TUI_JOURNAL";

// "vesk-tui-journal: " and `message`, shown terminal-safe, as one line with its line feed.
std::string message_line(std::string_view message);
// Print message_line(message) on standard error.
void print_error(std::string_view message);
void print_note(std::string_view message);

// Prints "COMMAND: MESSAGE" and `usage` on standard error; gives EXIT_USAGE.
int usage_error(std::string_view command, std::string_view message, const char* usage);

// A subcommand's options read from `args`. On --help prints `usage` on standard output, on a
// usage error prints it as usage_error does; then gives nothing and sets `exit_status` to the
// status the command ends with.
std::optional<ParsedOptions> command_options(const Args& args, std::span<const OptionSpec> specs,
                                             std::string_view command, const char* usage, int& exit_status);

}  // namespace vesk_tui_journal
