#pragma once

#include <optional>
#include <string_view>

#include "tui-core/error.h"
#include "tui-core/json/json.h"
#include "tui-core/workspace_registry/journal_extensions/journal_ingress.h"

namespace vesk_tui_core::agent_hooks {

inline constexpr std::size_t MAX_AGENT_SOURCE_BYTES = 64;
inline constexpr std::size_t MAX_NATIVE_EVENT_BYTES = 128;

// Turns one agent hook callback into its journal ingress record. Pure: the same inputs give the
// same record. Fails only on the agent source, the native event or the terminal id (a rejected
// terminal id carries its ResourceError); nothing in the payload can make it fail. The payload's
// document (its root is the payload) is redacted in place and becomes the record's payload.
Result<workspace_registry::journal_extensions::JournalIngress> agent_hook_journal_ingress(
    std::string_view agent_source, std::string_view native_event, std::optional<std::string_view> terminal_id,
    JsonDocument payload);

}  // namespace vesk_tui_core::agent_hooks
