#pragma once

#include <string>
#include <string_view>

#include "tui-core/error.h"
#include "tui/journal/agents.h"
#include "tui/journal/wiring/hook_command.h"

// Hermes' config.yaml, read to decide whether wire may add its hooks block. YAML is never
// rewritten: that would drop the user's comments and layout.
namespace vesk_tui_journal {

// Hermes' `hooks:` block for the agent's events, two spaces per level, ending in a line feed.
vesk_tui_core::Result<std::string> hermes_hooks_block(const AgentWiring& agent, const WireOptions& options);

struct HermesHooks {
  bool has_section = false;  // the top level has a `hooks` key, of any value
  bool wired = false;        // each of the agent's events lists our command (is_current_command)
  int top_level_keys = 0;
};

// Reads `text` as Hermes' configuration. Fails when it is not YAML, holds more than one
// document, or its top level is neither a mapping nor empty.
vesk_tui_core::Result<HermesHooks> read_hermes_hooks(std::string_view text, const AgentWiring& agent,
                                                     const WireOptions& options);

// `text` with our block added at its end, checked by reading the result back: it must still be
// one mapping, with every key it had, and now the hooks. Fails when the file already has a hooks
// section, or the result would not read as intended (a flow-style mapping, say).
vesk_tui_core::Result<std::string> append_hermes_hooks(std::string_view text, const AgentWiring& agent,
                                                       const WireOptions& options);

}  // namespace vesk_tui_journal
