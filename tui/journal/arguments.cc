#include "tui/journal/arguments.h"

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Result;

const std::vector<std::string>& ParsedOptions::all(std::string_view name) const {
  static const std::vector<std::string> none;
  auto it = values_.find(name);
  return it == values_.end() ? none : it->second;
}

const std::string* ParsedOptions::last(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second.back();
}

Result<ParsedOptions> parse_options(const std::vector<std::string>& args, std::span<const OptionSpec> specs) {
  ParsedOptions parsed;
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      return parsed;
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0 || arg.size() == 2) return fail("unexpected argument \"" + arg + "\"");
    const std::size_t equals = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(0, equals);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs)
      if (s.name == name) spec = &s;
    if (spec == nullptr) return fail("unknown option " + std::string(name));
    if (!spec->takes_value) {
      if (equals != std::string::npos) return fail(std::string(name) + " takes no value");
      parsed.add(name, "");
    } else if (equals != std::string::npos) {
      parsed.add(name, arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      parsed.add(name, args[++i]);
    } else {
      return fail(std::string(name) + " needs a value");
    }
  }
  return parsed;
}

}  // namespace vesk_tui_journal
