#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tui-core/json/json.h"

namespace vesk_tui_core::agent_hooks {

// `prefix` (exactly 9 ASCII bytes), "_" and 32 lowercase hex digits: the first 16 bytes of the
// SHA-256 of a, b and c, each preceded by its byte length as a big-endian 64-bit integer. Pure.
// Stops the process when the prefix is not 9 bytes (only fixed prefixes reach it).
std::string stable_topology_id(std::string_view prefix, std::string_view a, std::string_view b,
                               std::string_view c);

// Adds the topology entries (`agent_tree_id`, `agent_node_id`, `agent_identity_quality`,
// `parent_agent_node_id`, `agent_relation`) that the extracted fields of `normalized`, the agent
// source, the terminal id (already checked) and the folded native event allow. Adds nothing when
// no root identity can be found. Reads no payload; cannot fail. New values live in `arena`, the
// arena of the document `normalized` belongs to.
void assign_agent_topology(std::string_view agent_source, std::optional<std::string_view> terminal_id,
                           std::string_view folded_event, Json& normalized, JsonArena& arena);

}  // namespace vesk_tui_core::agent_hooks
