#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tui-core/error.h"

// The settings line of the opencode plugin: opencode starts plugins with no arguments, so the hook
// and the socket wire was given are written into the installed copy itself.
namespace vesk_tui_journal {

struct PluginSettings {
  std::string hook;    // the hook's absolute path, or "" for VESK_TUI_HOOK, else vesk-tui-hook on PATH
  std::string socket;  // the socket, or "" for VESK_TUI_SOCKET alone
};

// The settings an installed plugin holds. Fails when `plugin` has not exactly one settings line
// or the line does not read as settings (a plugin from before the line existed, or edited by hand).
vesk_tui_core::Result<PluginSettings> read_plugin_settings(std::string_view plugin);

// `plugin` with its settings line holding `settings`. Fails as read_plugin_settings does.
vesk_tui_core::Result<std::string> with_plugin_settings(std::string_view plugin, const PluginSettings& settings);

}  // namespace vesk_tui_journal
