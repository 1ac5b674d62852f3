#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui-core/error.h"

namespace vesk_tui_journal {

// An option a subcommand accepts: "--name VALUE" (or "--name=VALUE") when it takes a value, else
// the bare flag "--name".
struct OptionSpec {
  std::string_view name;  // with its dashes
  bool takes_value;
};

// A command line read against a list of options. An option given several times keeps every value
// in order; a flag keeps an empty one per time.
class ParsedOptions {
 public:
  bool help = false;  // -h or --help was given; nothing else was checked

  bool has(std::string_view name) const { return values_.count(std::string(name)) != 0; }
  // Every value of `name`, in the order given; empty when absent.
  const std::vector<std::string>& all(std::string_view name) const;
  // The last value of `name`, or null when absent.
  const std::string* last(std::string_view name) const;

  void add(std::string_view name, std::string value) { values_[std::string(name)].push_back(std::move(value)); }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// Reads `args` (after the subcommand's name). Fails on an unknown option, a missing value, a value
// given to a flag, and any argument that is not an option.
vesk_tui_core::Result<ParsedOptions> parse_options(const std::vector<std::string>& args,
                                                   std::span<const OptionSpec> specs);

}  // namespace vesk_tui_journal
