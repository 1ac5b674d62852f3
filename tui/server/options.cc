#include "tui/server/options.h"

#include <charconv>
#include <string_view>

namespace vesk_tui_server {

using vesk_tui_core::fail;
using vesk_tui_core::Result;

namespace {

template <typename T>
Result<T> parse_count(const std::string& option, const std::string& text) {
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return fail(option + " needs a non-negative integer, not \"" + text + "\"");
  return value;
}

std::optional<Misbehaviour> misbehaviour_named(std::string_view name) {
  for (const Misbehaviour& mode : MISBEHAVIOURS)
    if (mode.name == name) return mode;
  return std::nullopt;
}

}  // namespace

Result<ServerOptions> parse_server_options(const std::vector<std::string>& args) {
  ServerOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return options;
    }
    if (i + 1 >= args.size()) return fail(arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unexpected argument " + arg);
    const std::string& value = args[++i];
    if (arg == "--socket") {
      options.socket_path = value;
    } else if (arg == "--journal") {
      options.journal_path = value;
    } else if (arg == "--read-timeout-ms") {
      auto ms = parse_count<std::uint32_t>(arg, value);
      if (!ms) return fail(ms.error());
      if (*ms == 0) return fail("--read-timeout-ms must be at least 1");
      options.read_timeout_ms = *ms;
    } else if (arg == "--fail-first") {
      auto n = parse_count<std::uint64_t>(arg, value);
      if (!n) return fail(n.error());
      options.fail_first = *n;
    } else if (arg == "--misbehave") {
      auto mode = misbehaviour_named(value);
      if (!mode) return fail("unknown --misbehave mode \"" + value + "\"");
      options.misbehaviour = *mode;
    } else {
      return fail("unknown option " + arg);
    }
  }
  if (options.socket_path.empty()) return fail("--socket PATH is required");
  if (options.journal_path.empty()) return fail("--journal FILE is required");
  return options;
}

}  // namespace vesk_tui_server
