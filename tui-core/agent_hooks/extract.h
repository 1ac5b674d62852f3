#pragma once

#include <cstddef>

#include "tui-core/json/json.h"

namespace vesk_tui_core::agent_hooks {

// The longest value, in bytes, kept for one extracted string field.
inline constexpr std::size_t MAX_HOOK_FIELD_BYTES = 8192;

// Reads the fifteen canonical string fields and the depth out of a redacted payload (any JSON
// value, only read) through fixed alias paths. Returns the normalized map: a JSON object with
// each field found (trimmed, non-empty, cut to MAX_HOOK_FIELD_BYTES on a character boundary)
// and `agent_depth` when the first depth alias that resolves holds a non-negative integer.
// Cannot fail: whatever does not resolve or has the wrong type is left out. The map is built in
// `arena`, the arena of the payload's document, and its strings are views of the payload's text.
Json extract_agent_hook_fields(const Json& payload, JsonArena& arena);

}  // namespace vesk_tui_core::agent_hooks
