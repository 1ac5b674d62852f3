/*
 * Turns one journal record into a JSON document, in two forms that share one builder for the
 * members besides the payload. The const form starts a new document and copies the payload into
 * its arena. The rvalue form takes over the payload's document and wraps an object around its old
 * root, which spares that copy.
 */
#include "tui-core/workspace_registry/journal_extensions/journal_ingress.h"

#include <utility>

namespace vesk_tui_core::workspace_registry::journal_extensions {
namespace {

// Every member but the payload; the two public forms differ only in how the payload gets in.
Json without_payload(const JournalIngress& record, JsonArena& arena) {
  Json object = arena.object();
  object.set(arena, "producer_id", arena.string(record.producer_id));
  object.set(arena, "manifest_version", Json::number(std::uint64_t{record.manifest_version}));
  object.set(arena, "kind", arena.string(record.kind));
  object.set(arena, "schema_version", Json::number(std::uint64_t{record.schema_version}));
  // The optionals are tested for presence, not for their value, so a time of 0 or an empty id is
  // still written.
  if (record.occurred_at_ms) object.set(arena, "occurred_at_ms", resource::to_json(*record.occurred_at_ms, arena));
  Json subjects = arena.array();
  for (const auto& subject : record.subjects) subjects.push_back(arena, session_journal::to_json(subject, arena));
  object.set(arena, "subjects", subjects);
  if (record.sensitivity) object.set(arena, "sensitivity", session_journal::to_json(*record.sensitivity));
  if (record.causation_id) object.set(arena, "causation_id", arena.string(*record.causation_id));
  if (record.correlation_id) object.set(arena, "correlation_id", arena.string(*record.correlation_id));
  return object;
}

}  // namespace

JsonDocument to_json(const JournalIngress& record) {
  JsonDocument document;
  Json object = without_payload(record, document.arena());
  object.set(document.arena(), "payload", document.arena().copy(record.payload.root()));
  document.root() = object;
  return document;
}

JsonDocument to_json(JournalIngress&& record) {
  // Moved first because this arena is where the object is built; without_payload does not read the
  // moved-from payload.
  JsonDocument document = std::move(record.payload);
  // Taken before the root is replaced below, which would lose the payload.
  const Json payload = document.root();
  Json object = without_payload(record, document.arena());
  object.set(document.arena(), "payload", payload);
  document.root() = object;
  return document;
}

}  // namespace vesk_tui_core::workspace_registry::journal_extensions
