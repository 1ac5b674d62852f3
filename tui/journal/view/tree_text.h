#pragma once

#include <string>

#include "tui/journal/view/agent_tree.h"
#include "tui/journal/view/short_ids.h"
#include "tui/journal/terminal.h"

namespace vesk_tui_journal {

// A tree for people: a header line, then one line per agent, indented under its parent, with how
// it was identified and placed, its events, its last kind and time, and its state. Orphans follow
// the roots, marked with "?". Every text from a record is made terminal-safe. Ends with a line feed.
std::string tree_text(const AgentTree& tree, const Palette& palette);
// The same with ids shortened against `ids` rather than to 8 characters, and, when `with_machine`,
// the machine the tree was recorded on (its origin) after its id.
std::string tree_text(const AgentTree& tree, const Palette& palette, const ShortIds& ids, bool with_machine = false);

// The state as a phrase: "in tool Bash", "waiting for approval (Bash)", "idle", ...
std::string state_phrase(AgentState state, std::string_view tool);

}  // namespace vesk_tui_journal
