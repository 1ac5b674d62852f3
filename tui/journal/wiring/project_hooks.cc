/*
 * Lists the commands in a folder's JSON hook files that differ from the one wire would write. File
 * names are gathered and sorted first, then each file is checked, read and parsed, and
 * collect_handler walks the handlers of each event. A file that cannot be judged becomes an entry
 * with an empty event, so the caller sees it beside the real commands.
 */
#include "tui/journal/wiring/project_hooks.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"
#include "tui/journal/wiring/config_file.h"

namespace vesk_tui_journal {

using vesk_tui_core::Json;
using vesk_tui_core::json_member;

namespace {

// The members of a handler that hold a command some shell runs.
constexpr std::string_view COMMAND_KEYS[] = {"bash", "powershell", "command"};

// Appends to `out` one entry for each foreign command of the handler, then descends into a nested
// "hooks" array with the same event. One handler can add several entries, as its keys are judged
// separately.
void collect_handler(const Json& handler, const std::string& file, std::string_view event, const AgentWiring& agent,
                     const WireOptions& ours, std::vector<ForeignCommand>& out) {
  if (!handler.is_object()) return;
  for (std::string_view key : COMMAND_KEYS) {
    const Json* command = json_member(handler, key);
    if (command == nullptr) continue;
    // A command that is not a string is still listed, as its JSON: an array ["a"] shows up as that
    // text.
    const std::string text = command->is_string() ? std::string(command->str()) : vesk_tui_core::to_compact(*command);
    // The right text under another shell's key is foreign too: only the agent's own key can hold
    // wire's command.
    if (key == agent.command_key && command->is_string() && is_current_command(text, agent, event, ours)) continue;
    out.push_back({file, std::string(event), text});
  }
  // A group holds its handlers under "hooks".
  if (const Json* nested = json_member(handler, "hooks"); nested != nullptr && nested->is_array())
    for (const Json& inner : nested->items()) collect_handler(inner, file, event, agent, ours, out);
}

}  // namespace

std::vector<ForeignCommand> foreign_project_commands(const std::string& folder, const AgentWiring& agent,
                                                     const WireOptions& options) {
  // Without a hook option, the bare program name is what counts as ours.
  WireOptions ours = options;
  if (!ours.hook) ours.hook = std::string(HOOK_NAME);
  std::vector<std::string> names;
  std::error_code error;
  // The error code keeps a missing folder from throwing: the loop then has no entries and the
  // result is empty.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting makes the list the same on each run.
  std::sort(names.begin(), names.end());

  std::vector<ForeignCommand> out;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    // lstat judges a symbolic link itself, so a link is listed and its target never opened. The
    // size is checked before any byte is read.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > MAX_CONFIG_BYTES) {
      out.push_back({name, "", "not a regular file of at most 16 MiB, so what it runs cannot be told"});
      continue;
    }
    auto bytes = read_whole_file(path);
    // A failed read and a failed parse end in the same branch below.
    auto document = bytes ? vesk_tui_core::read_json(*bytes) : vesk_tui_core::Result<vesk_tui_core::JsonDocument>(
                                                                   vesk_tui_core::fail(bytes.error()));
    if (!document) {
      out.push_back({name, "", "does not read as JSON, so what it runs cannot be told"});
      continue;
    }
    const Json* events = json_member(document->root(), "hooks");
    if (events == nullptr || !events->is_object()) continue;
    for (const auto* member : vesk_tui_core::members_in_input_order(*events)) {
      if (!member->value.is_array()) continue;
      for (const Json& handler : member->value.items())
        collect_handler(handler, name, member->key(), agent, ours, out);
    }
  }
  return out;
}

}  // namespace vesk_tui_journal
