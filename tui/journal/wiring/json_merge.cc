#include "tui/journal/wiring/json_merge.h"

#include "tui-core/json/json_writer.h"

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Json;
using vesk_tui_core::json_member;
using vesk_tui_core::JsonArena;
using vesk_tui_core::JsonDocument;
using vesk_tui_core::Result;

namespace {

constexpr std::string_view SOCKET_VARIABLE = "VESK_TUI_SOCKET";

bool grouped(const AgentWiring& agent, const WiredEvent& event) {
  return agent.nesting == Nesting::Grouped || (agent.nesting == Nesting::FlatToolsGrouped && event.tool);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

Json make_handler(JsonArena& arena, const AgentWiring& agent, const std::string& command) {
  Json handler = arena.object();
  if (!agent.handler_name.empty()) handler.set(arena, "name", Json::borrow(agent.handler_name));
  if (agent.typed) handler.set(arena, "type", Json::literal("command"));
  handler.set(arena, agent.command_key, arena.string(command));
  if (!agent.timeout_key.empty())
    handler.set(arena, agent.timeout_key, Json::number(static_cast<std::uint64_t>(agent.timeout)));
  return handler;
}

Json make_entry(JsonArena& arena, const AgentWiring& agent, const WiredEvent& event, const std::string& command) {
  Json handler = make_handler(arena, agent, command);
  if (!grouped(agent, event)) return handler;
  Json group = arena.object();
  if (event.tool && !agent.tool_matcher.empty()) group.set(arena, "matcher", Json::borrow(agent.tool_matcher));
  Json handlers = arena.array();
  handlers.push_back(arena, handler);
  group.set(arena, "hooks", handlers);
  return group;
}

// Our handler in an event's list, in either shape: the entry itself or one of its group's hooks.
Json* find_our_handler(Json& list, const AgentWiring& agent, std::string_view event) {
  const auto ours = [&](Json& handler) {
    const Json* command = json_member(handler, agent.command_key);
    return command != nullptr && command->is_string() && is_our_command(command->str(), agent, event);
  };
  for (Json& entry : list.items()) {
    if (ours(entry)) return &entry;
    Json* handlers = json_member(entry, "hooks");
    if (handlers == nullptr || !handlers->is_array()) continue;
    for (Json& handler : handlers->items())
      if (ours(handler)) return &handler;
  }
  return nullptr;
}

// Sets `object[key]` to the string `value` unless it holds it already; true when it changed.
bool set_string(JsonArena& arena, Json& object, std::string_view key, std::string_view value) {
  const Json* current = json_member(object, key);
  if (current != nullptr && current->is_string() && current->str() == value) return false;
  object.set(arena, key, arena.string(value));
  return true;
}

// Drops the VESK_TUI_SOCKET an earlier wire put in the env of a handler of ours, which would
// replace the one a terminal sets (the command carries the socket now), and the env when that
// leaves it empty; true when it changed.
bool drop_handler_socket(Json& handler) {
  Json* env = json_member(handler, "env");
  if (env == nullptr || !env->is_object() || !env->erase(SOCKET_VARIABLE)) return false;
  if (env->members().size() == 0) handler.erase("env");
  return true;
}

}  // namespace

Result<MergeOutcome> merge_json_hooks(JsonDocument& document, const AgentWiring& agent, const WireOptions& options) {
  JsonArena& arena = document.arena();
  Json& root = document.root();
  if (root.is_null()) root = arena.object();
  if (!root.is_object()) return fail("it does not hold a JSON object");
  MergeOutcome outcome;

  if (agent.versioned && json_member(root, "version") == nullptr) {
    root.set(arena, "version", Json::number(static_cast<std::uint64_t>(1)));
    outcome.version_set = true;
  }
  if (const Json* socket = vesk_tui_core::json_at(root, {"env", SOCKET_VARIABLE}); socket != nullptr)
    outcome.notes.push_back("its \"env\" sets VESK_TUI_SOCKET for every hook of " + std::string(agent.agent) +
                            ", over the one a terminal sets; remove it there to let the terminal's socket win");
  if (agent.event_map_key.empty() && json_member(root, "hooks") != nullptr)
    outcome.notes.push_back(std::string(agent.agent) + " ignores the member \"hooks\" in this file: the events it "
                                                       "holds run only when moved to the top level");

  Json& map = agent.event_map_key.empty() ? root : root.member_or_insert(arena, agent.event_map_key, arena.object());
  if (!map.is_object()) return fail("its member " + quoted(agent.event_map_key) + " is not an object");

  for (const WiredEvent& event : agent.events) {
    Json& list = map.member_or_insert(arena, event.name, arena.array());
    if (!list.is_array()) return fail("the hooks of " + quoted(event.name) + " are not a list");
    Json* handler = find_our_handler(list, agent, event.name);
    if (handler == nullptr) {
      auto command = hook_command(agent, options.hook.value_or(std::string(HOOK_NAME)), event.name,
                                  options.socket.value_or(options.default_socket));
      if (!command) return fail(command.error());
      list.push_back(arena, make_entry(arena, agent, event, *command));
      ++outcome.added;
      continue;
    }
    bool changed = false;
    const std::string_view current = json_member(*handler, agent.command_key)->str();
    if (!is_current_command(current, agent, event.name, options)) {
      auto updated = updated_command(current, agent, event.name, options);
      if (!updated) return fail(updated.error());
      changed = set_string(arena, *handler, agent.command_key, *updated);
    }
    if (agent.socket == SocketPlace::Command && drop_handler_socket(*handler)) changed = true;
    if (changed) ++outcome.updated;
  }
  return outcome;
}

std::string detect_indent(std::string_view text) {
  std::size_t smallest = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t content = line.find_first_not_of(" \t\r");
    if (content == 0 || content == std::string_view::npos) continue;
    if (line.front() == '\t') return "\t";
    const std::size_t spaces = line.find_first_not_of(' ');
    if (smallest == 0 || spaces < smallest) smallest = spaces;
  }
  return smallest == 0 ? std::string("  ") : std::string(smallest, ' ');
}

std::string render_json_config(const JsonDocument& document, std::string_view original) {
  std::string text;
  vesk_tui_core::write_indented(document.root(), text, detect_indent(original));
  const std::size_t last = original.find_last_not_of(" \t");
  const bool blank = original.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (blank || (last != std::string_view::npos && original[last] == '\n')) text += '\n';
  if (original.find("\r\n") == std::string_view::npos) return text;
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace vesk_tui_journal
