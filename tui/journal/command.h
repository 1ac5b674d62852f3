#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "tui/journal/arguments.h"

// The plumbing every subcommand shares: exit statuses, the errors carried up to the subcommand,
// option reading. Only the subcommands print.
namespace vesk_tui_journal {

using Args = std::vector<std::string>;

inline constexpr int EXIT_OK = 0;
// The work failed: an unreadable journal, a finding of doctor, an unknown agent, a file left unchanged.
inline constexpr int EXIT_FAILED = 1;
// The command line was wrong, or the server could not start.
inline constexpr int EXIT_USAGE = 2;

// Names the journal when --journal is not given, for serve, show and tree alike.
inline constexpr const char* JOURNAL_ENV = "VESK_TUI_JOURNAL";

// Why a subcommand ends before its work is done, carried as a value up to the subcommand's entry,
// which alone prints it (report) and ends with its status.
struct CommandError {
  int status = EXIT_FAILED;
  // One line, without "vesk-tui-journal: "; empty when there is nothing more to say.
  std::string message;
  // Shown after the message, on standard error, when the command line was wrong; alone on standard
  // output when the status is EXIT_OK (--help).
  const char* usage = nullptr;
};

template <typename T>
using CommandResult = tl::expected<T, CommandError>;

// An EXIT_FAILED error saying `message`.
tl::unexpected<CommandError> failed(std::string message);
// An EXIT_USAGE error saying "COMMAND: MESSAGE" (MESSAGE alone when `command` is empty), then `usage`.
tl::unexpected<CommandError> usage_error(std::string_view command, std::string_view message, const char* usage);

// A subcommand's options read from `args`. Fails as usage_error does on an option that is not
// in `specs`, and with status EXIT_OK and `usage` on --help.
CommandResult<ParsedOptions> command_options(const Args& args, std::span<const OptionSpec> specs,
                                             std::string_view command, const char* usage);

// "vesk-tui-journal: " and `message`, shown terminal-safe, as one line with its line feed.
std::string message_line(std::string_view message);
// Print message_line(message) on standard error.
void print_error(std::string_view message);
void print_note(std::string_view message);

// Prints `error` as its fields say and gives its status.
int report(const CommandError& error);
// The status a subcommand ends with: `done`'s, or report's of its error.
int finish(const CommandResult<int>& done);

}  // namespace vesk_tui_journal
