#include "tui/journal/wiring/agent_kinds.h"

#include <algorithm>

#include "tui-core/agent_hooks/classify.h"
#include "tui-core/agent_hooks/redact.h"
#include "tui-core/json/json.h"

namespace vesk_tui_journal {

using vesk_tui_core::Json;
using vesk_tui_core::JsonArena;
using vesk_tui_core::agent_hooks::agent_rule_events;
using vesk_tui_core::agent_hooks::classify_agent_hook_event;
using vesk_tui_core::agent_hooks::fold_ascii_alnum;
using vesk_tui_core::agent_hooks::tool_rule_names;

std::vector<KindRow> agent_kind_rows(const AgentWiring& agent) {
  std::vector<KindRow> rows;
  JsonArena arena;
  const Json empty = arena.object();
  std::vector<std::string> folded_wired;
  for (const WiredEvent& event : agent.events) {
    const std::string folded = fold_ascii_alnum(event.name);
    rows.push_back({std::string(event.name), std::string(classify_agent_hook_event(agent.source, folded, empty)),
                    KindRow::Origin::Wired});
    folded_wired.push_back(folded);
  }
  for (std::string_view folded : agent_rule_events(agent.source)) {
    if (std::find(folded_wired.begin(), folded_wired.end(), folded) != folded_wired.end()) continue;
    rows.push_back({std::string(folded), std::string(classify_agent_hook_event(agent.source, folded, empty)),
                    KindRow::Origin::RuleOnly});
  }
  for (std::string_view tool : tool_rule_names()) {
    Json normalized = arena.object();
    normalized.set(arena, "tool_name", Json::borrow(tool));
    rows.push_back({std::string(tool), std::string(classify_agent_hook_event(agent.source, "", normalized)),
                    KindRow::Origin::ToolRule});
  }
  return rows;
}

}  // namespace vesk_tui_journal
