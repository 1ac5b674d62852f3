/*
 * Turns the option texts of the command line into checked ServerOptions. It starts from the
 * defaults and overwrites only what was given, so an absent option keeps its default. The first
 * bad value ends the work with an error, and the required socket and journal paths are looked at
 * last.
 */
#include "tui/server/options.h"

#include <charconv>
#include <string_view>

namespace vesk_tui_server {

using vesk_tui_core::fail;
using vesk_tui_core::Result;

namespace {

// T sets the accepted range: from_chars reports a number too large for T as an error. For the
// unsigned types used here it also refuses a sign or a leading space.
template <typename T>
Result<T> parse_count(const std::string& option, const std::string& text) {
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must reach the end of the text: "2.5" parses as 2 but stops at the point, so it is
  // refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return fail(option + " needs a non-negative integer, not \"" + text + "\"");
  return value;
}

// A byte count with an optional binary unit: 65536, 64K, 64M, 1G (KiB, MiB and GiB too).
Result<std::uint64_t> parse_size(const std::string& option, const std::string& text) {
  static constexpr struct {
    std::string_view suffix;
    unsigned shift;
  } UNITS[] = {{"KiB", 10}, {"MiB", 20}, {"GiB", 30}, {"K", 10}, {"M", 20}, {"G", 30}, {"", 0}};
  // The empty suffix matches any text, so it must stay last; placed earlier, it would take "64K"
  // as a plain count and fail.
  for (const auto& unit : UNITS) {
    // At least one character must precede the suffix. "M" alone therefore falls through to the
    // empty suffix, where it fails as a count.
    if (text.size() <= unit.suffix.size() ||
        text.compare(text.size() - unit.suffix.size(), std::string::npos, unit.suffix) != 0)
      continue;
    auto count = parse_count<std::uint64_t>(option, text.substr(0, text.size() - unit.suffix.size()));
    // Checked before shifting, so no high bits are lost: for G the largest count is 17179869183,
    // and 17179869184 is refused. Leaving the loop gives both failures the size message instead of
    // parse_count's.
    if (!count || *count > (UINT64_MAX >> unit.shift)) break;
    return *count << unit.shift;
  }
  return fail(option + " needs a size such as 67108864, 64M or 1G, not \"" + text + "\"");
}

// Compares names exactly. NORMAL has no row in the table, so an empty name finds nothing.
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
  if (given.rotate_size) {
    auto size = parse_size("--rotate-size", *given.rotate_size);
    if (!size) return fail(size.error());
    options.rotation.rotate_size = *size;
  }
  if (given.keep) {
    auto n = parse_count<unsigned>("--keep", *given.keep);
    if (!n) return fail(n.error());
    if (*n == 0) return fail("--keep must be at least 1");
    options.rotation.keep = *n;
  }
  if (given.keep_days) {
    auto days = parse_count<unsigned>("--keep-days", *given.keep_days);
    if (!days) return fail(days.error());
    if (*days == 0 || *days > 36500) return fail("--keep-days needs a number of days from 1 to 36500");
    options.rotation.keep_days = *days;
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
