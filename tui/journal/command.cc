#include "tui/journal/command.h"

#include <cstdio>
#include <string>

namespace vesk_tui_journal {

int usage_error(std::string_view command, std::string_view message, const char* usage) {
  print_error(std::string(command) + ": " + std::string(message));
  std::fputs(usage, stderr);
  return EXIT_USAGE;
}

std::optional<ParsedOptions> command_options(const Args& args, std::span<const OptionSpec> specs,
                                             std::string_view command, const char* usage, int& exit_status) {
  auto options = parse_options(args, specs);
  if (!options) {
    exit_status = usage_error(command, options.error().chain(), usage);
    return std::nullopt;
  }
  if (options->help) {
    std::fputs(usage, stdout);
    exit_status = EXIT_OK;
    return std::nullopt;
  }
  return std::move(*options);
}

}  // namespace vesk_tui_journal
