/*
 * Checks that settings survive being written into a plugin and read back, and that a plugin
 * without exactly one readable settings line is refused with a message saying why. Both tests walk
 * a table of cases and label each failure with the case it came from.
 */
#include "tui/journal/wiring/opencode_plugin.h"

#include <gtest/gtest.h>

namespace vesk_tui_journal {
namespace {

// The spaces after the colons are deliberate input: the compact writer leaves them out, so the
// expected lines below differ from this one even when both settings stay empty.
constexpr std::string_view PLUGIN =
    "// header\n"
    "const WIRED = {\"hook\": \"\", \"socket\": \"\"};\n"
    "export const P = async () => ({});\n";

TEST(PluginSettings, WrittenIntoTheLineAndReadBack) {
  static const struct {
    PluginSettings settings;
    const char* line;
    const char* note;
  } cases[] = {
      {{"", ""}, "const WIRED = {\"hook\":\"\",\"socket\":\"\"};", "nothing wired"},
      {{"/opt/v/bin/vesk-tui-hook", "/run/user/1000/vesk/journal.sock"},
       "const WIRED = {\"hook\":\"/opt/v/bin/vesk-tui-hook\",\"socket\":\"/run/user/1000/vesk/journal.sock\"};",
       "both"},
      {{"/a \"b\"\\c/vesk-tui-hook", ""}, "const WIRED = {\"hook\":\"/a \\\"b\\\"\\\\c/vesk-tui-hook\",\"socket\":\"\"};",
       "quotes and backslashes stay inside the string"},
      {{"/x\n\";process.exit()//", ""}, "const WIRED = {\"hook\":\"/x\\n\\\";process.exit()//\",\"socket\":\"\"};",
       "a line feed cannot end the line early"},
  };
  // The whole text is compared, so a change to the header or the export around the line would fail
  // too. In the last case the hook holds a real line feed; written as the two characters \n it
  // keeps the settings on one line, which the read back depends on, since settings_line cuts at
  // the first real line feed.
  for (const auto& c : cases) {
    auto written = with_plugin_settings(PLUGIN, c.settings);
    ASSERT_TRUE(written) << c.note;
    EXPECT_EQ(*written, std::string("// header\n") + c.line + "\nexport const P = async () => ({});\n") << c.note;
    auto read = read_plugin_settings(*written);
    ASSERT_TRUE(read) << c.note << ": " << read.error().chain();
    EXPECT_EQ(read->hook, c.settings.hook) << c.note;
    EXPECT_EQ(read->socket, c.settings.socket) << c.note;
  }
}

TEST(PluginSettings, APluginWithoutOneReadableLineIsRefused) {
  static const struct {
    const char* plugin;
    const char* message;
  } cases[] = {
      {"export const P = 1;\n", "no settings line"},
      {"const WIRED = {\"hook\": \"\", \"socket\": \"\"};\nconst WIRED = {\"hook\": \"\", \"socket\": \"\"};\n",
       "two settings lines"},
      {"const WIRED = {hook: \"\", socket: \"\"};\n", "not JSON"},
      {"const WIRED = {\"hook\": \"\", \"socket\": \"\"}\n", "does not end"},
      {"const WIRED = {\"hook\": 1, \"socket\": \"\"};\n", "no text \"hook\""},
      {"const WIRED = {\"hook\": \"\"};\n", "no text \"socket\""},
  };
  for (const auto& c : cases) {
    auto read = read_plugin_settings(c.plugin);
    ASSERT_FALSE(read) << c.plugin;
    // Matched as a part of the chain, so the JSON parser's own wording may change freely.
    EXPECT_NE(read.error().chain().find(c.message), std::string::npos) << read.error().chain();
    // Writing needs only the one line to replace.
    const bool one_line = !std::string_view(c.message).ends_with("settings line") &&
                          !std::string_view(c.message).ends_with("settings lines");
    // For example, the line with the unquoted `hook:` cannot be read, yet it can be replaced,
    // because writing never parses the old content.
    EXPECT_EQ(bool(with_plugin_settings(c.plugin, {})), one_line) << c.plugin;
  }
}

}  // namespace
}  // namespace vesk_tui_journal
