#pragma once

#include <string>

#include "tui-core/json/json.h"

namespace vesk_tui_core::workspace_registry::session_journal {

// One resource that a journal event concerns.
struct JournalSubject {
  std::string kind;
  std::string id;
};

// How sensitive an event's payload is. (`public` is a C++ keyword, hence the capitals.)
enum class JournalSensitivity { Public, Metadata, Sensitive, Secret };

// {"id": ..., "kind": ...}, built in `arena`.
Json to_json(const JournalSubject& subject, JsonArena& arena);
// "public", "metadata", "sensitive" or "secret" (static text).
Json to_json(JournalSensitivity sensitivity);

}  // namespace vesk_tui_core::workspace_registry::session_journal
