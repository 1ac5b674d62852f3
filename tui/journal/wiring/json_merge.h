#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui-core/error.h"
#include "tui-core/json/json.h"
#include "tui/journal/agents.h"
#include "tui/journal/wiring/hook_command.h"

// An agent's JSON hooks configuration: our entries merged into the agent's own file, and the file
// written back the way it was laid out.
namespace vesk_tui_journal {

struct MergeOutcome {
  int added = 0;                   // events that had no entry of ours
  int updated = 0;                 // entries of ours whose command or socket changed
  bool version_set = false;        // the root's "version" was added
  std::vector<std::string> notes;  // things in the file the user should know about
  bool changed() const { return added != 0 || updated != 0 || version_set; }
};

// Adds the agent's hooks to the JSON configuration `document` (a null root counts as an empty
// object), in its format. Every other member and hook stays where it is; an event that already
// has an entry of ours gets only its command brought up to date (source, socket, and program when
// --hook is given), and loses a VESK_TUI_SOCKET in its own env; new members go after the existing
// ones. Fails, with `document` then unfit for writing, when the root, the event map or an event's
// list is not of the shape the format needs.
vesk_tui_core::Result<MergeOutcome> merge_json_hooks(vesk_tui_core::JsonDocument& document, const AgentWiring& agent,
                                                     const WireOptions& options);

// The document as text the way `original` was laid out: its indent unit (a tab, or its smallest
// indentation; two spaces for a new or one-line file), its line ends, and a final line end when
// it had one or is new.
std::string render_json_config(const vesk_tui_core::JsonDocument& document, std::string_view original);

// The indent unit of a JSON text; two spaces when no line is indented.
std::string detect_indent(std::string_view text);

}  // namespace vesk_tui_journal
