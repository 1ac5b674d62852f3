#include "tui/journal/view/journal_line.h"

#include <charconv>

#include "tui-core/text.h"

#include "tui-core/json/json.h"
#include "tui/server/recorded_at.h"
#include "tui/server/request.h"

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Json;
using vesk_tui_core::json_member;
using vesk_tui_core::json_string_at;
using vesk_tui_core::Result;

namespace {

std::optional<std::uint64_t> parse_sequence(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || (text.size() > 1 && text[0] == '0'))
    return std::nullopt;
  return value;
}

}  // namespace

Result<JournalLine> read_journal_line(std::string_view text, std::uint64_t line_number) {
  // A record holds the hook's payload one level less deep than the request that carried it.
  auto document = vesk_tui_core::read_json(text, vesk_tui_server::MAX_REQUEST_DEPTH);
  if (!document) return fail(vesk_tui_core::Error("not JSON", document.error()));
  const Json& record = document->root();
  if (!record.is_object()) return fail("not a journal record: not a JSON object");
  JournalLine line;
  line.line_number = line_number;
  line.text = text;

  const auto sequence = json_string_at(record, {"sequence"});
  if (!sequence) return fail("not a journal record: no sequence string");
  const auto parsed = parse_sequence(*sequence);
  if (!parsed)
    return fail("not a journal record: sequence " + vesk_tui_core::debug_text(*sequence) + " is not a decimal number");
  line.sequence = *parsed;

  const Json* event = json_member(record, "event");
  if (event == nullptr || !event->is_object()) return fail("not a journal record: no event object");
  const auto kind = json_string_at(*event, {"kind"});
  if (!kind) return fail("not a journal record: the event has no kind string");
  line.kind = *kind;

  if (json_member(record, "recorded_at") != nullptr) {
    const auto recorded_at = json_string_at(record, {"recorded_at"});
    const auto at = recorded_at ? vesk_tui_server::parse_rfc3339_ms(*recorded_at) : std::nullopt;
    if (!at) return fail("not a journal record: recorded_at is not an RFC 3339 time");
    line.recorded_at = *recorded_at;
    line.recorded_at_ms = at;
  }
  if (const auto agent = json_string_at(*event, {"payload", "adapter", "id"})) line.agent = *agent;
  if (const auto native = json_string_at(*event, {"payload", "native_event"})) line.native_event = *native;
  if (const Json* payload = json_member(*event, "payload")) {
    if (const Json* normalized = json_member(*payload, "normalized")) {
      for (const vesk_tui_core::JsonMember& member : normalized->members())
        if (member.value.is_string()) line.normalized.emplace(member.key(), member.value.str());
    }
  }
  return line;
}

}  // namespace vesk_tui_journal
