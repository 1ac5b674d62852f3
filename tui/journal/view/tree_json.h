#pragma once

#include <string>

#include "tui/journal/view/agent_tree.h"

namespace vesk_tui_journal {

// A tree as one compact JSON document (no line feed), as `tree --json` prints it; the README
// shows its shape. Nodes come in display order, each naming its parent and children by id.
// Characters a terminal acts on are \u escapes (see escape_json_unprintable).
std::string tree_json(const AgentTree& tree);

}  // namespace vesk_tui_journal
