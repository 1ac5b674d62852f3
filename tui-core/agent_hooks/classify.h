#pragma once

#include <string_view>
#include <vector>

#include "tui-core/json/json.h"

namespace vesk_tui_core::agent_hooks {

// The canonical event kind of a callback: the tool rule on the normalized map's `tool_name`
// first, then the rules for the agent source, the child predicates and the general table, in
// that order; "agent.state.changed" when nothing matches. `folded_event` is the native event
// after fold_ascii_alnum. The returned text is static.
std::string_view classify_agent_hook_event(std::string_view agent_source, std::string_view folded_event,
                                           const Json& normalized);

// Exact matches on a folded native event.
bool is_child_spawn(std::string_view folded_event);
bool is_child_completion(std::string_view folded_event);
// A spawn, a completion or a failure of a child agent.
bool is_child_event(std::string_view folded_event);

// The folded native events that a rule for `agent_source` singles out, in table order, and the
// folded tool names that decide the kind whatever the event: what a listing of an agent's
// events must show besides the events it is wired for. The kinds themselves come only from
// classify_agent_hook_event.
std::vector<std::string_view> agent_rule_events(std::string_view agent_source);
std::vector<std::string_view> tool_rule_names();

}  // namespace vesk_tui_core::agent_hooks
