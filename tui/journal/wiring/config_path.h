#pragma once

#include <string>

#include "tui-core/error.h"
#include "tui/journal/agents.h"
#include "tui/journal/environment.h"

namespace vesk_tui_journal {

// The agent's own file that `wire --write` merges into when no --config names one: its row's path
// under $HOME, the current folder, or $XDG_CONFIG_HOME (else $HOME/.config). A relative
// XDG_CONFIG_HOME is ignored, as the XDG base directory rules say. Fails when $HOME is needed and is not an
// absolute path, or the current folder cannot be told.
vesk_tui_core::Result<std::string> default_config_path(const AgentWiring& agent, const Environment& env);

}  // namespace vesk_tui_journal
