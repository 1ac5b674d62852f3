#include "tui/journal/command.h"

#include <cstdio>
#include <string>

namespace vesk_tui_journal {

tl::unexpected<CommandError> failed(std::string message) {
  return tl::unexpected<CommandError>(CommandError{EXIT_FAILED, std::move(message), nullptr});
}

tl::unexpected<CommandError> usage_error(std::string_view command, std::string_view message, const char* usage) {
  std::string line = command.empty() ? std::string(message) : std::string(command) + ": " + std::string(message);
  return tl::unexpected<CommandError>(CommandError{EXIT_USAGE, std::move(line), usage});
}

CommandResult<ParsedOptions> command_options(const Args& args, std::span<const OptionSpec> specs,
                                             std::string_view command, const char* usage) {
  auto options = parse_options(args, specs);
  if (!options) return usage_error(command, options.error().chain(), usage);
  if (options->help) return tl::unexpected<CommandError>(CommandError{EXIT_OK, "", usage});
  return std::move(*options);
}

int report(const CommandError& error) {
  if (error.status == EXIT_OK) {
    if (error.usage != nullptr) std::fputs(error.usage, stdout);
    return EXIT_OK;
  }
  if (!error.message.empty()) print_error(error.message);
  if (error.usage != nullptr) std::fputs(error.usage, stderr);
  return error.status;
}

int finish(const CommandResult<int>& done) { return done ? *done : report(done.error()); }

}  // namespace vesk_tui_journal
