/*
 * Gives the JSON forms of a journal subject and of a sensitivity level. A subject needs an arena
 * for its object and strings, while a level maps to a fixed literal and needs none.
 */
#include "tui-core/workspace_registry/session_journal/journal_subject.h"

namespace vesk_tui_core::workspace_registry::session_journal {

Json to_json(const JournalSubject& subject, JsonArena& arena) {
  Json object = arena.object();
  object.set(arena, "id", arena.string(subject.id));
  object.set(arena, "kind", arena.string(subject.kind));
  return object;
}

Json to_json(JournalSensitivity sensitivity) {
  // Without a default label, compilers can warn when a new enumerator has no case.
  switch (sensitivity) {
    case JournalSensitivity::Public: return Json::literal("public");
    case JournalSensitivity::Metadata: return Json::literal("metadata");
    case JournalSensitivity::Sensitive: return Json::literal("sensitive");
    case JournalSensitivity::Secret: return Json::literal("secret");
  }
  return Json::literal("secret");  // unreachable for a valid enumerator; the strictest reading if ever reached
}

}  // namespace vesk_tui_core::workspace_registry::session_journal
