#include "tui/journal/view/record_filter.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "tui-core/text.h"
#include "tui/journal/agent_names.h"
#include "tui/server/recorded_at.h"
#include "tui/usage/usage_record.h"

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Result;

namespace {

constexpr std::string_view SESSION_FIELDS[] = {"agent_session_id", "root_agent_session_id", "parent_agent_session_id"};

bool starts_with_id(std::string_view id, std::string_view wanted) {
  return !id.empty() && id.substr(0, wanted.size()) == wanted;
}

template <typename Pred>
bool any_of_or_none(const std::vector<std::string>& values, Pred pred) {
  return values.empty() || std::any_of(values.begin(), values.end(), pred);
}

bool same_tool(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

struct AgeUnit {
  char suffix;
  std::int64_t ms;
};
constexpr AgeUnit AGE_UNITS[] = {{'s', 1000}, {'m', 60'000}, {'h', 3'600'000}, {'d', 86'400'000}};

}  // namespace

bool kind_matches(std::string_view kind, std::string_view pattern) {
  if (pattern.empty() || kind.substr(0, pattern.size()) != pattern) return false;
  return kind.size() == pattern.size() || kind[pattern.size()] == '.' || pattern.back() == '.';
}

bool record_listed(const RecordFilter& filter, const JournalLine& line) {
  if (line.kind == vesk_usage::USAGE_RECORD_KIND && filter.kinds.empty()) return false;
  return record_matches(filter, line);
}

bool record_matches(const RecordFilter& filter, const JournalLine& line) {
  if (!any_of_or_none(filter.agents, [&](const std::string& a) { return same_agent(line.agent, a); })) return false;
  if (!any_of_or_none(filter.kinds, [&](const std::string& k) { return kind_matches(line.kind, k); })) return false;
  if (!any_of_or_none(filter.sessions, [&](const std::string& s) {
        return std::any_of(std::begin(SESSION_FIELDS), std::end(SESSION_FIELDS),
                           [&](std::string_view key) { return starts_with_id(line.field(key), s); });
      }))
    return false;
  if (!any_of_or_none(filter.trees, [&](const std::string& t) { return starts_with_id(line.field("agent_tree_id"), t); }))
    return false;
  if (!any_of_or_none(filter.tools, [&](const std::string& t) { return same_tool(line.field("tool_name"), t); }))
    return false;
  if (filter.since_ms && (!line.recorded_at_ms || *line.recorded_at_ms < *filter.since_ms)) return false;
  if (filter.until_ms && (!line.recorded_at_ms || *line.recorded_at_ms > *filter.until_ms)) return false;
  return true;
}

Result<std::int64_t> parse_time_option(std::string_view text, std::int64_t now_ms) {
  if (auto at = vesk_tui_server::parse_rfc3339_ms(text)) return *at;
  if (text.size() == 10) {
    if (auto midnight = vesk_tui_server::parse_rfc3339_ms(std::string(text) + "T00:00:00Z")) return *midnight;
  }
  if (text.size() >= 2) {
    for (const AgeUnit& unit : AGE_UNITS) {
      if (text.back() != unit.suffix) continue;
      std::int64_t count = 0;
      const char* end = text.data() + text.size() - 1;
      auto [stop, ec] = std::from_chars(text.data(), end, count);
      if (ec == std::errc() && stop == end && count >= 0 && count <= INT64_MAX / 2 / unit.ms)
        return now_ms - count * unit.ms;
    }
  }
  return fail(vesk_tui_core::debug_text(text) +
              " is not a time: give 2026-12-15T09:30:00Z, 2026-12-15, or an age such as 90s, 10m, 2h, 1d");
}

}  // namespace vesk_tui_journal
