#include "tui-core/resource/scope.h"

#include <string>

#include "tui-core/check.h"
#include "tui-core/text.h"

namespace vesk_tui_core::resource {
namespace {

// One row per scope, in catalog order. An empty prefix means the kind has no public identifier;
// an empty stem means the prefix stem is the scope name itself (or, for "ws", handled apart).
struct ScopeRow {
  std::string_view scope;
  std::string_view prefix;
  std::string_view public_type;
  std::string_view stem;
  bool error_scope;
};

constexpr ScopeRow SCOPE_TABLE[] = {
    {"machine", "machine_", "MachinePublicId", "", true},
    {"session", "session_", "SessionPublicId", "", true},
    {"workspace", "ws_", "WorkspacePublicId", "", true},
    {"screen", "screen_", "ScreenPublicId", "", true},
    {"pane", "pane_", "PanePublicId", "", true},
    {"tab", "tab_", "TabPublicId", "", true},
    {"terminal", "term_", "TerminalPublicId", "term", true},
    {"browser", "browser_", "BrowserPublicId", "", true},
    {"client", "client_", "ClientPublicId", "", true},
    {"split", "split_", "SplitPublicId", "", true},
    {"stream", "stream_", "StreamPublicId", "", true},
    {"request", "", "", "", false},
    {"notification", "notification_", "NotificationPublicId", "", true},
    {"agent", "agent_", "AgentPublicId", "", true},
    {"frontend_projection", "projection_", "FrontendProjectionPublicId", "projection", true},
    {"pairing_request", "pairing_", "PairingRequestPublicId", "pairing", true},
    {"sidebar_view", "sidebar_view_", "SidebarViewPublicId", "", true},
    {"sidebar_plugin", "", "SidebarPluginPublicId", "", true},
};

constexpr std::size_t ID_DIGITS = 32;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool resource_id_has_kind(std::string_view id, std::string_view kind) {
  for (const ScopeRow& row : SCOPE_TABLE) {
    if (row.prefix.empty() || row.scope != kind) continue;
    if (!id.starts_with(row.prefix) || id.size() != row.prefix.size() + ID_DIGITS) return false;
    for (char c : id.substr(row.prefix.size())) {
      if (!is_lower_hex(c)) return false;
    }
    return true;
  }
  return false;
}

std::string_view canonical_resource_scope(std::string_view name) {
  // Only the exact stem: "wss" loses both s and is then unknown.
  if (name == "ws") return "workspace";
  while (name.ends_with('s')) name.remove_suffix(1);
  if (!name.empty()) {
    for (const ScopeRow& row : SCOPE_TABLE) {
      if (!row.error_scope) continue;
      if (name == row.scope || name == row.public_type || (!row.stem.empty() && name == row.stem)) return row.scope;
    }
  }
  check_fail("unknown catalog resource scope " + debug_text(name));
}

}  // namespace vesk_tui_core::resource
