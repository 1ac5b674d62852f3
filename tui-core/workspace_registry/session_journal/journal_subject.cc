#include "tui-core/workspace_registry/session_journal/journal_subject.h"

namespace vesk_tui_core::workspace_registry::session_journal {

Json to_json(const JournalSubject& subject) {
  Json object = Json::object();
  object["id"] = subject.id;
  object["kind"] = subject.kind;
  return object;
}

Json to_json(JournalSensitivity sensitivity) {
  switch (sensitivity) {
    case JournalSensitivity::Public: return "public";
    case JournalSensitivity::Metadata: return "metadata";
    case JournalSensitivity::Sensitive: return "sensitive";
    case JournalSensitivity::Secret: return "secret";
  }
  return "secret";  // unreachable for a valid enumerator; the strictest reading if ever reached
}

}  // namespace vesk_tui_core::workspace_registry::session_journal
