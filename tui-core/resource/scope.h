#pragma once

#include <array>
#include <string_view>

namespace vesk_tui_core::resource {

// The eighteen resource scope names of the protocol, in catalog order.
inline constexpr std::array<std::string_view, 18> RESOURCE_SCOPES = {
    "machine", "session",      "workspace", "screen", "pane",  "tab",
    "terminal", "browser",     "client",    "split",  "stream", "request",
    "notification", "agent",   "frontend_projection", "pairing_request", "sidebar_view", "sidebar_plugin"};

// True exactly when `kind` is a scope with an identifier prefix and `id` is that prefix followed by
// 32 lower-case hexadecimal digits.
bool resource_id_has_kind(std::string_view id, std::string_view kind);

// The scope name for a plural, singular, identifier stem or public identity type name.
// Stops the process on a name it does not recognise (a broken internal invariant).
std::string_view canonical_resource_scope(std::string_view name);

}  // namespace vesk_tui_core::resource
