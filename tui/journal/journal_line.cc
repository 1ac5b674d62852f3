#include "tui/journal/journal_line.h"

#include <charconv>

#include "tui-core/json/json.h"
#include "tui/server/recorded_at.h"

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Json;
using vesk_tui_core::json_member;
using vesk_tui_core::Result;

namespace {

// The string at `path` below `value`, or null when a step is missing or the end is no string.
const std::string* string_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* at = &value;
  for (std::string_view key : path) {
    at = json_member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at->is_string() ? &at->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> parse_sequence(const std::string& text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || (text.size() > 1 && text[0] == '0'))
    return std::nullopt;
  return value;
}

}  // namespace

Result<JournalLine> read_journal_line(std::string_view text, std::uint64_t line_number) {
  auto record = vesk_tui_core::parse_json(text);
  if (!record) return fail(vesk_tui_core::Error("not JSON", record.error()));
  if (!record->is_object()) return fail("not a journal record: not a JSON object");
  JournalLine line;
  line.line_number = line_number;
  line.text = text;

  const std::string* sequence = string_at(*record, {"sequence"});
  if (sequence == nullptr) return fail("not a journal record: no sequence string");
  auto parsed = parse_sequence(*sequence);
  if (!parsed) return fail("not a journal record: sequence \"" + *sequence + "\" is not a decimal number");
  line.sequence = *parsed;

  const Json* event = json_member(*record, "event");
  if (event == nullptr || !event->is_object()) return fail("not a journal record: no event object");
  const std::string* kind = string_at(*event, {"kind"});
  if (kind == nullptr) return fail("not a journal record: the event has no kind string");
  line.kind = *kind;

  if (const Json* recorded_at = json_member(*record, "recorded_at")) {
    const auto at = recorded_at->is_string() ? vesk_tui_server::parse_rfc3339_ms(recorded_at->get<std::string>())
                                             : std::nullopt;
    if (!at) return fail("not a journal record: recorded_at is not an RFC 3339 time");
    line.recorded_at = recorded_at->get<std::string>();
    line.recorded_at_ms = at;
  }
  if (const std::string* agent = string_at(*event, {"payload", "adapter", "id"})) line.agent = *agent;
  if (const std::string* native = string_at(*event, {"payload", "native_event"})) line.native_event = *native;
  if (const Json* payload = json_member(*event, "payload")) {
    if (const Json* normalized = json_member(*payload, "normalized"); normalized != nullptr && normalized->is_object()) {
      for (const auto& [key, value] : normalized->items())
        if (value.is_string()) line.normalized.emplace(key, value.get<std::string>());
    }
  }
  return line;
}

}  // namespace vesk_tui_journal
