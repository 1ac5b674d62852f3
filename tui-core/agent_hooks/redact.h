#pragma once

#include <string>
#include <string_view>

#include "tui-core/json/json.h"

namespace vesk_tui_core::agent_hooks {

// What every removed value becomes.
inline constexpr std::string_view REDACTED = "[redacted]";

// The ASCII letters and digits of `text`, in order, letters lowercased; every other byte dropped.
std::string fold_ascii_alnum(std::string_view text);

// Rewrites `value` in place: a value under a sensitive key becomes "[redacted]" whole, unlooked
// at; any other string becomes "[redacted]" unless it is the direct value of a key with a
// preserved suffix. Keys and the shape stay. Idempotent; cannot fail.
void redact_agent_fields(Json& value);

// Redacts one value reached from a parent: arrays and objects through redact_agent_fields, a
// string kept only when `keep_string`.
void redact_agent_value(Json& value, bool keep_string);

// The object that replaces the whole payload of a raw input event, built in `arena`:
// {"reason":"raw_input","redacted":true}.
Json raw_input_replacement(JsonArena& arena);

}  // namespace vesk_tui_core::agent_hooks
