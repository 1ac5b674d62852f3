/*
 * Works on a plugin's text in memory: it finds the one settings line, then either parses the JSON
 * on it into PluginSettings or returns the whole text with that line replaced. Both directions go
 * through settings_line, so they refuse a missing or doubled line alike, but only reading checks
 * what the line holds.
 */
#include "tui/journal/wiring/opencode_plugin.h"

#include <optional>
#include <utility>

#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"

namespace vesk_tui_journal {
namespace {

using vesk_tui_core::fail;
using vesk_tui_core::Json;
using vesk_tui_core::JsonDocument;
using vesk_tui_core::Result;

// The line as it stands in the plugin's source: JSON, so that this side reads it without a JavaScript parser.
constexpr std::string_view LINE_START = "const WIRED = ";
constexpr std::string_view LINE_END = ";";

struct Line {
  std::size_t start;
  std::size_t end;  // before its line feed
};

// Only a match at the very start of a line counts, so an indented copy is passed over. The scan
// goes on after a match because a second one is an error, not a choice between two.
Result<Line> settings_line(std::string_view plugin) {
  std::optional<Line> found;
  std::size_t at = 0;
  while (at < plugin.size()) {
    std::size_t end = plugin.find('\n', at);
    // A last line without a line feed ends with the text; `at` then passes the size and the loop
    // stops.
    if (end == std::string_view::npos) end = plugin.size();
    if (plugin.substr(at, end - at).starts_with(LINE_START)) {
      if (found) return fail("the plugin has two settings lines");
      found = Line{at, end};
    }
    at = end + 1;
  }
  if (!found) return fail("the plugin has no settings line (\"const WIRED = ...\")");
  return *found;
}

}  // namespace

Result<PluginSettings> read_plugin_settings(std::string_view plugin) {
  auto line = settings_line(plugin);
  if (!line) return fail(line.error());
  std::string_view text = plugin.substr(line->start, line->end - line->start);
  text.remove_prefix(LINE_START.size());
  // Nothing may follow the semicolon, not even a space or a carriage return.
  if (!text.ends_with(LINE_END)) return fail("the plugin's settings line does not end in \";\"");
  text.remove_suffix(LINE_END.size());
  auto document = vesk_tui_core::read_json(text);
  if (!document) return fail(vesk_tui_core::Error("the plugin's settings line is not JSON", document.error()));
  PluginSettings settings;
  // Both members must be there as strings, though either may be empty.
  for (auto [name, field] : {std::pair{"hook", &settings.hook}, std::pair{"socket", &settings.socket}}) {
    const Json* value = vesk_tui_core::json_member(document->root(), name);
    if (value == nullptr || !value->is_string())
      return fail(std::string("the plugin's settings line has no text \"") + name + "\"");
    *field = std::string(value->str());
  }
  return settings;
}

Result<std::string> with_plugin_settings(std::string_view plugin, const PluginSettings& settings) {
  auto line = settings_line(plugin);
  if (!line) return fail(line.error());
  JsonDocument document;
  Json& root = document.root() = document.arena().object();
  root.set(document.arena(), "hook", document.arena().string(settings.hook));
  root.set(document.arena(), "socket", document.arena().string(settings.socket));
  std::string out(plugin.substr(0, line->start));
  out += LINE_START;
  // Compact JSON writes U+2028 and U+2029 as they are; a JavaScript string takes them since ES2019.
  out += vesk_tui_core::to_compact(root);
  out += LINE_END;
  // The tail begins at the old line's own line feed, so none is added here.
  out += plugin.substr(line->end);
  return out;
}

}  // namespace vesk_tui_journal
