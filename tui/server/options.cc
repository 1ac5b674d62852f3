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

Result<ServerOptions> server_options(const ServerOptionTexts& given) {
  ServerOptions options;
  if (given.read_timeout_ms) {
    auto ms = parse_count<std::uint32_t>("--read-timeout-ms", *given.read_timeout_ms);
    if (!ms) return fail(ms.error());
    if (*ms == 0) return fail("--read-timeout-ms must be at least 1");
    options.read_timeout_ms = *ms;
  }
  if (given.fail_first) {
    auto n = parse_count<std::uint64_t>("--fail-first", *given.fail_first);
    if (!n) return fail(n.error());
    options.fail_first = *n;
  }
  if (given.misbehave) {
    auto mode = misbehaviour_named(*given.misbehave);
    if (!mode) return fail("unknown --misbehave mode \"" + *given.misbehave + "\"");
    options.misbehaviour = *mode;
  }
  if (!given.socket || given.socket->empty()) return fail("--socket PATH is required");
  if (!given.journal || given.journal->empty()) return fail("--journal FILE is required");
  options.socket_path = *given.socket;
  options.journal_path = *given.journal;
  return options;
}

}  // namespace vesk_tui_server
