#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui-core/json/json.h"
#include "tui-core/resource/wire_decimal.h"
#include "tui-core/workspace_registry/session_journal/journal_subject.h"

namespace vesk_tui_core::workspace_registry::journal_extensions {

// The canonical event one hook invocation appends to the session journal. Plain data; the payload
// is a document of its own (its root is the payload value), owned by the record.
struct JournalIngress {
  std::string producer_id;
  std::uint32_t manifest_version = 0;
  std::string kind;
  std::uint32_t schema_version = 0;
  std::optional<resource::WireDecimal> occurred_at_ms;
  std::vector<session_journal::JournalSubject> subjects;
  std::optional<session_journal::JournalSensitivity> sensitivity;
  JsonDocument payload;
  std::optional<std::string> causation_id;
  std::optional<std::string> correlation_id;
};

// A document whose root is the record's JSON object; absent optionals are left out, `subjects` is
// always written. Cannot fail. The rvalue form builds in the payload's own document instead of
// copying the payload.
JsonDocument to_json(const JournalIngress& record);
JsonDocument to_json(JournalIngress&& record);

}  // namespace vesk_tui_core::workspace_registry::journal_extensions
