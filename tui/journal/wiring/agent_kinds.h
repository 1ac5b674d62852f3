#pragma once

#include <string>
#include <vector>

#include "tui/journal/agents.h"

// Which canonical kind each of an agent's events becomes, asked of the hook's own classifier.
namespace vesk_tui_journal {

struct KindRow {
  enum class Origin {
    Wired,     // an event wire configures (for opencode: one the plugin forwards)
    RuleOnly,  // not wired, but a rule for this source names it (its folded form)
    ToolRule,  // any event whose tool folds to `event`
  };
  std::string event;
  std::string kind;
  Origin origin;
};

// The wired events in their order, then the folded events the agent-specific rules name for the
// agent's source that no wired event folds to, then the tool rules: each classified with the
// agent's source as the hook classifies a callback (an empty normalized map, or one holding only
// the tool's name).
std::vector<KindRow> agent_kind_rows(const AgentWiring& agent);

}  // namespace vesk_tui_journal
