#include "tui-core/workspace_registry/journal_extensions/journal_ingress.h"

#include <utility>

namespace vesk_tui_core::workspace_registry::journal_extensions {
namespace {

// Every member but the payload; the two public forms differ only in how the payload gets in.
Json without_payload(const JournalIngress& record) {
  Json object = Json::object();
  object["producer_id"] = record.producer_id;
  object["manifest_version"] = std::uint64_t{record.manifest_version};
  object["kind"] = record.kind;
  object["schema_version"] = std::uint64_t{record.schema_version};
  if (record.occurred_at_ms) object["occurred_at_ms"] = resource::to_json(*record.occurred_at_ms);
  Json subjects = Json::array();
  for (const auto& subject : record.subjects) subjects.push_back(session_journal::to_json(subject));
  object["subjects"] = std::move(subjects);
  if (record.sensitivity) object["sensitivity"] = session_journal::to_json(*record.sensitivity);
  if (record.causation_id) object["causation_id"] = *record.causation_id;
  if (record.correlation_id) object["correlation_id"] = *record.correlation_id;
  return object;
}

}  // namespace

Json to_json(const JournalIngress& record) {
  Json object = without_payload(record);
  object["payload"] = record.payload;
  return object;
}

Json to_json(JournalIngress&& record) {
  Json object = without_payload(record);
  object["payload"] = std::move(record.payload);
  return object;
}

}  // namespace vesk_tui_core::workspace_registry::journal_extensions
