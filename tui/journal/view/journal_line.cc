#include "tui/journal/view/journal_line.h"

#include "tui-core/json/json.h"
#include "tui/server/journal_record.h"

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Json;
using vesk_tui_core::json_member;
using vesk_tui_core::json_string_at;
using vesk_tui_core::Result;

Result<JournalLine> read_journal_line(std::string_view text, std::uint64_t line_number) {
  auto record = vesk_tui_server::read_record(text);
  if (!record) return fail(record.error());
  const Json& event = record->event();
  const auto kind = json_string_at(event, {"kind"});
  if (!kind)
    return fail(vesk_tui_core::Error(std::string(vesk_tui_server::NOT_A_RECORD),
                                     vesk_tui_core::Error("the event has no kind string")));
  JournalLine line;
  line.line_number = line_number;
  line.text = text;
  line.sequence = record->sequence;
  line.kind = *kind;
  line.recorded_at = std::move(record->recorded_at);
  line.recorded_at_ms = record->recorded_at_ms;
  if (const auto agent = json_string_at(event, {"payload", "adapter", "id"})) line.agent = *agent;
  if (const auto native = json_string_at(event, {"payload", "native_event"})) line.native_event = *native;
  if (const auto type = json_string_at(event, {"payload", "native", "notification_type"}))
    line.notification_type = *type;
  if (const auto status = json_string_at(event, {"payload", "native", "properties", "status", "type"}))
    line.status_type = *status;
  if (const Json* payload = json_member(event, "payload")) {
    if (const Json* normalized = json_member(*payload, "normalized")) {
      for (const vesk_tui_core::JsonMember& member : normalized->members())
        if (member.value.is_string()) line.normalized.emplace(member.key(), member.value.str());
    }
  }
  return line;
}

}  // namespace vesk_tui_journal
