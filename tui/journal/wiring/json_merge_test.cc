#include "tui/journal/wiring/json_merge.h"

#include <gtest/gtest.h>

#include "tests/support/json_literal.h"
#include "tui-core/json/json_writer.h"

namespace vesk_tui_journal {
namespace {

using vesk_tui_core::Json;
using vesk_tui_core::JsonDocument;
using vesk_tui_core::read_json;

constexpr WiredEvent STOP_AND_TOOL[] = {{"Stop", false}, {"PreToolUse", true}};

// An agent's real row, cut down to two events so that whole files fit in a test.
AgentWiring row(std::string_view agent) {
  AgentWiring wiring = *find_wired_agent(agent);
  wiring.events = STOP_AND_TOOL;
  return wiring;
}

// The command of the first Stop hook.
std::string stop_command(const JsonDocument& document) {
  const Json* hooks = vesk_tui_core::json_member(document.root(), "hooks");
  const Json* stop = vesk_tui_core::json_member(*hooks, "Stop");
  const Json* handlers = vesk_tui_core::json_member(stop->items()[0], "hooks");
  return std::string(vesk_tui_core::json_member(handlers->items()[0], "command")->str());
}

struct Merged {
  std::string text;
  MergeOutcome outcome;
};

Merged merge(const AgentWiring& agent, const std::string& before, const WireOptions& options = {}) {
  JsonDocument document;
  if (!before.empty()) {
    auto parsed = read_json(before);
    EXPECT_TRUE(parsed) << before;
    if (parsed) document = std::move(*parsed);
  }
  auto outcome = merge_json_hooks(document, agent, options);
  EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().chain());
  if (!outcome) return {};
  return {render_json_config(document, before), *outcome};
}

TEST(MergeJsonHooks, KeepsTheFileAndAddsOnlyWhatIsMissing) {
  static const struct {
    const char* agent;
    std::string before;
    std::string after;
    const char* note;
  } cases[] = {
      {"claude-code", "",
       "{\n"
       "  \"hooks\": {\n"
       "    \"Stop\": [\n"
       "      {\n"
       "        \"hooks\": [\n"
       "          {\n"
       "            \"type\": \"command\",\n"
       "            \"command\": \"vesk-tui-hook claude Stop\",\n"
       "            \"timeout\": 5\n"
       "          }\n"
       "        ]\n"
       "      }\n"
       "    ],\n"
       "    \"PreToolUse\": [\n"
       "      {\n"
       "        \"matcher\": \"*\",\n"
       "        \"hooks\": [\n"
       "          {\n"
       "            \"type\": \"command\",\n"
       "            \"command\": \"vesk-tui-hook claude PreToolUse\",\n"
       "            \"timeout\": 5\n"
       "          }\n"
       "        ]\n"
       "      }\n"
       "    ]\n"
       "  }\n"
       "}\n",
       "a new file: two spaces, groups with a matcher for tool events"},
      {"claude-code",
       "{\n"
       "    \"model\": \"opus\",\n"
       "    \"hooks\": {\n"
       "        \"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"notify-send done\"}]}],\n"
       "        \"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": [{\"type\": \"command\", \"command\": \"/usr/bin/vesk-tui-hook claude-code PreToolUse\"}]}]\n"
       "    },\n"
       "    \"env\": {}\n"
       "}\n",
       "{\n"
       "    \"model\": \"opus\",\n"
       "    \"hooks\": {\n"
       "        \"Stop\": [\n"
       "            {\n"
       "                \"hooks\": [\n"
       "                    {\n"
       "                        \"type\": \"command\",\n"
       "                        \"command\": \"notify-send done\"\n"
       "                    }\n"
       "                ]\n"
       "            },\n"
       "            {\n"
       "                \"hooks\": [\n"
       "                    {\n"
       "                        \"type\": \"command\",\n"
       "                        \"command\": \"vesk-tui-hook claude Stop\",\n"
       "                        \"timeout\": 5\n"
       "                    }\n"
       "                ]\n"
       "            }\n"
       "        ],\n"
       "        \"PreToolUse\": [\n"
       "            {\n"
       "                \"matcher\": \"Bash\",\n"
       "                \"hooks\": [\n"
       "                    {\n"
       "                        \"type\": \"command\",\n"
       "                        \"command\": \"/usr/bin/vesk-tui-hook claude PreToolUse\"\n"
       "                    }\n"
       "                ]\n"
       "            }\n"
       "        ]\n"
       "    },\n"
       "    \"env\": {}\n"
       "}\n",
       "four spaces kept, key order kept, a foreign Stop hook kept, an old claude-code entry taken over in place, keeping its program path"},
      {"cursor", "{\"hooks\":{}}",
       "{\n"
       "  \"hooks\": {\n"
       "    \"Stop\": [\n"
       "      {\n"
       "        \"command\": \"vesk-tui-hook cursor Stop\",\n"
       "        \"timeout\": 5\n"
       "      }\n"
       "    ],\n"
       "    \"PreToolUse\": [\n"
       "      {\n"
       "        \"command\": \"vesk-tui-hook cursor PreToolUse\",\n"
       "        \"timeout\": 5\n"
       "      }\n"
       "    ]\n"
       "  },\n"
       "  \"version\": 1\n"
       "}",
       "flat handlers; the missing version added; a one-line file without a final line feed stays without"},
      {"factory", "{\"hooks\": {\"Stop\": []}}\n",
       "{\n"
       "  \"hooks\": {\n"
       "    \"Stop\": []\n"
       "  },\n"
       "  \"Stop\": [\n"
       "    {\n"
       "      \"hooks\": [\n"
       "        {\n"
       "          \"type\": \"command\",\n"
       "          \"command\": \"vesk-tui-hook factory Stop\",\n"
       "          \"timeout\": 5\n"
       "        }\n"
       "      ]\n"
       "    }\n"
       "  ],\n"
       "  \"PreToolUse\": [\n"
       "    {\n"
       "      \"matcher\": \"*\",\n"
       "      \"hooks\": [\n"
       "        {\n"
       "          \"type\": \"command\",\n"
       "          \"command\": \"vesk-tui-hook factory PreToolUse\",\n"
       "          \"timeout\": 5\n"
       "        }\n"
       "      ]\n"
       "    }\n"
       "  ]\n"
       "}\n",
       "droid reads the events at the top level; the ignored wrapper stays as the user left it"},
      {"antigravity", "{\r\n\t\"other\": {\"Stop\": []}\r\n}\r\n",
       "{\r\n"
       "\t\"other\": {\r\n"
       "\t\t\"Stop\": []\r\n"
       "\t},\r\n"
       "\t\"vesk-tui-hook\": {\r\n"
       "\t\t\"Stop\": [\r\n"
       "\t\t\t{\r\n"
       "\t\t\t\t\"type\": \"command\",\r\n"
       "\t\t\t\t\"command\": \"vesk-tui-hook antigravity Stop\",\r\n"
       "\t\t\t\t\"timeout\": 5\r\n"
       "\t\t\t}\r\n"
       "\t\t],\r\n"
       "\t\t\"PreToolUse\": [\r\n"
       "\t\t\t{\r\n"
       "\t\t\t\t\"matcher\": \"*\",\r\n"
       "\t\t\t\t\"hooks\": [\r\n"
       "\t\t\t\t\t{\r\n"
       "\t\t\t\t\t\t\"type\": \"command\",\r\n"
       "\t\t\t\t\t\t\"command\": \"vesk-tui-hook antigravity PreToolUse\",\r\n"
       "\t\t\t\t\t\t\"timeout\": 5\r\n"
       "\t\t\t\t\t}\r\n"
       "\t\t\t\t]\r\n"
       "\t\t\t}\r\n"
       "\t\t]\r\n"
       "\t}\r\n"
       "}\r\n",
       "tabs and CRLF kept; our own hook name at the top; flat lists except tool events"},
  };
  for (const auto& c : cases) {
    const Merged first = merge(row(c.agent), c.before);
    EXPECT_EQ(first.text, c.after) << c.note;
    EXPECT_TRUE(first.outcome.changed()) << c.note;
    const Merged second = merge(row(c.agent), first.text);
    EXPECT_FALSE(second.outcome.changed()) << "a second run finds everything in place: " << c.note;
    EXPECT_EQ(second.text, first.text) << c.note;
  }
}

// A shell runs these agents' commands: the socket goes before the hook, where a VESK_TUI_SOCKET
// the agent's environment sets still wins. An "env" object of the file would replace that one.
TEST(MergeJsonHooks, PutsTheSocketInTheCommandWhereTheEnvironmentNamesNone) {
  WireOptions options;
  options.hook = "/opt/My Tools/vesk-tui-hook";
  options.default_socket = "/run/user/1000/vesk/journal.sock";
  const Merged copilot = merge(row("copilot"), "", options);
  EXPECT_EQ(copilot.text,
            "{\n"
            "  \"version\": 1,\n"
            "  \"hooks\": {\n"
            "    \"Stop\": [\n"
            "      {\n"
            "        \"type\": \"command\",\n"
            "        \"bash\": \"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/run/user/1000/vesk/journal.sock} "
            "'/opt/My Tools/vesk-tui-hook' copilot Stop\",\n"
            "        \"timeoutSec\": 5\n"
            "      }\n"
            "    ],\n"
            "    \"PreToolUse\": [\n"
            "      {\n"
            "        \"type\": \"command\",\n"
            "        \"bash\": \"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/run/user/1000/vesk/journal.sock} "
            "'/opt/My Tools/vesk-tui-hook' copilot PreToolUse\",\n"
            "        \"timeoutSec\": 5\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}\n");

  // Claude's settings' env is the user's: left as it is, and the user told that it wins.
  const Merged claude = merge(row("claude-code"), "{\"env\": {\"DEBUG\": \"1\", \"VESK_TUI_SOCKET\": \"/s\"}}\n", options);
  auto parsed = read_json(claude.text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(vesk_tui_core::to_compact(*vesk_tui_core::json_member(parsed->root(), "env")),
            R"({"DEBUG":"1","VESK_TUI_SOCKET":"/s"})");
  ASSERT_EQ(claude.outcome.notes.size(), 1u);
  EXPECT_NE(claude.outcome.notes[0].find("over the one a terminal sets"), std::string::npos) << claude.outcome.notes[0];

  // A socket given anew (--socket, or the variable wire ran with): ours brought up to date, not doubled.
  options.socket = "/tmp/other dir/s.sock";
  const Merged again = merge(row("copilot"), copilot.text, options);
  EXPECT_EQ(again.outcome.added, 0);
  EXPECT_EQ(again.outcome.updated, 2);
  EXPECT_NE(again.text.find("\"bash\": \"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-'/tmp/other dir/s.sock'} "
                            "'/opt/My Tools/vesk-tui-hook' copilot Stop\""),
            std::string::npos)
      << again.text;
  EXPECT_EQ(again.text.find("journal.sock"), std::string::npos);

  // None given anew: each entry keeps the socket it names, as it keeps its program.
  options.socket.reset();
  options.hook.reset();
  const Merged kept = merge(row("copilot"), again.text, options);
  EXPECT_FALSE(kept.outcome.changed());
  EXPECT_EQ(kept.text, again.text);
}

// Entries an earlier wire wrote (no socket, or the socket in the handler's env) are ours: brought
// to the form with the socket in the command, never doubled; the user's other env stays.
TEST(MergeJsonHooks, BringsEntriesOfTheFormerFormToTheSocketInTheCommand) {
  static const struct {
    const char* agent;
    std::string before;
    std::string stop;  // the Stop handler after, compact
    const char* note;
  } cases[] = {
      {"copilot",
       R"({"hooks": {"Stop": [{"type": "command", "bash": "vesk-tui-hook copilot Stop", "env": {"VESK_TUI_SOCKET": "/s"}}]}})",
       R"({"bash":"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/run/user/1000/vesk/journal.sock} vesk-tui-hook copilot Stop","type":"command"})",
       "the socket the handler's env held gives way to the command's"},
      {"copilot",
       R"({"hooks": {"Stop": [{"bash": "vesk-tui-hook copilot Stop", "env": {"VESK_TUI_SOCKET": "/s", "X": "1"}}]}})",
       R"({"bash":"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/run/user/1000/vesk/journal.sock} vesk-tui-hook copilot Stop","env":{"X":"1"}})",
       "the user's own variables stay"},
      {"copilot", R"({"hooks": {"Stop": [{"bash": "vesk-tui-hook copilot Stop", "env": []}]}})",
       R"({"bash":"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/run/user/1000/vesk/journal.sock} vesk-tui-hook copilot Stop","env":[]})",
       "an env of another shape is not ours to change"},
      {"cursor", R"({"hooks": {"Stop": [{"command": "~/bin/vesk-tui-hook cursor Stop"}]}})",
       R"({"command":"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/run/user/1000/vesk/journal.sock} ~/bin/vesk-tui-hook cursor Stop"})",
       "the program stays as written"},
  };
  WireOptions options;
  options.default_socket = "/run/user/1000/vesk/journal.sock";
  for (const auto& c : cases) {
    JsonDocument document = vesk_test::json(c.before);
    auto outcome = merge_json_hooks(document, row(c.agent), options);
    ASSERT_TRUE(outcome) << c.note;
    EXPECT_EQ(outcome->updated, 1) << c.note;
    EXPECT_EQ(outcome->added, 1) << c.note << ": only the other event is new";
    const Json* stop = vesk_tui_core::json_at(document.root(), {"hooks", "Stop"});
    ASSERT_NE(stop, nullptr);
    ASSERT_EQ(stop->items().size(), 1u) << c.note << ": not doubled";
    EXPECT_EQ(vesk_tui_core::to_compact(stop->items()[0]), c.stop) << c.note;
  }
}

TEST(MergeJsonHooks, RefusesShapesItCannotMergeInto) {
  static const struct {
    const char* agent;
    const char* before;
    const char* message;
  } cases[] = {
      {"claude-code", "[]", "it does not hold a JSON object"},
      {"claude-code", "{\"hooks\": []}", "its member \"hooks\" is not an object"},
      {"claude-code", "{\"hooks\": {\"Stop\": {}}}", "the hooks of \"Stop\" are not a list"},
      {"antigravity", "{\"vesk-tui-hook\": 1}", "its member \"vesk-tui-hook\" is not an object"},
      {"factory", "{\"PreToolUse\": \"x\"}", "the hooks of \"PreToolUse\" are not a list"},
  };
  for (const auto& c : cases) {
    JsonDocument parsed = vesk_test::json(c.before);
    auto outcome = merge_json_hooks(parsed, row(c.agent), {});
    ASSERT_FALSE(outcome) << c.before;
    EXPECT_EQ(outcome.error().chain(), c.message) << c.before;
  }
}

TEST(MergeJsonHooks, NotesTheHooksWrapperFactoryIgnores) {
  EXPECT_EQ(merge(row("factory"), "{\"hooks\": {}}").outcome.notes.size(), 1u);
  EXPECT_TRUE(merge(row("factory"), "{\"Stop\": []}").outcome.notes.empty());
  EXPECT_TRUE(merge(row("claude-code"), "{\"hooks\": {}}").outcome.notes.empty());
}

TEST(MergeJsonHooks, GivesAnEntryOfOursTheAgentsSourceKeepingItsProgramAsWritten) {
  static const struct {
    const char* command;
    WireOptions options;
    const char* expected;
  } cases[] = {
      {"~/bin/vesk-tui-hook claude-code Stop", {}, "~/bin/vesk-tui-hook claude Stop"},
      {"\"/opt/my tools/vesk-tui-hook\"  claude-code Stop ", {}, "\"/opt/my tools/vesk-tui-hook\"  claude Stop"},
      // Spacing it cannot replace in place: the program is written again, quoted as it must be.
      {"\"/opt/my tools/vesk-tui-hook\" claude-code   Stop", {}, "'/opt/my tools/vesk-tui-hook' claude Stop"},
      {"vesk-tui-hook claude Stop", {}, "vesk-tui-hook claude Stop"},
      {"vesk-tui-hook claude Stop", {.hook = "/opt/b/vesk-tui-hook", .socket = {}}, "/opt/b/vesk-tui-hook claude Stop"},
      {"~/bin/vesk-tui-hook claude-code Stop", {.hook = "/opt/my tools/vesk-tui-hook", .socket = {}},
       "'/opt/my tools/vesk-tui-hook' claude Stop"},
  };
  AgentWiring claude = row("claude-code");
  constexpr WiredEvent STOP[] = {{"Stop", false}};
  claude.events = STOP;
  for (const auto& c : cases) {
    const std::string before =
        "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": " +
        vesk_tui_core::to_compact(Json::borrow(c.command)) + "}]}]}}";
    JsonDocument document = vesk_test::json(before);
    auto outcome = merge_json_hooks(document, claude, c.options);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->added, 0) << c.command;
    EXPECT_EQ(stop_command(document), c.expected) << c.command;
  }
}

TEST(DetectIndent, TakesTabsOrTheSmallestRunOfSpaces) {
  static const struct {
    const char* text;
    const char* indent;
  } cases[] = {
      {"", "  "},
      {"{\"a\": 1}", "  "},
      {"{\n    \"a\": {\n        \"b\": 1\n    }\n}\n", "    "},
      {"{\n\t\"a\": 1\n}\n", "\t"},
      {"{\r\n   \"a\": 1\r\n}\r\n", "   "},
      {"{\n\n  \n \"a\": 1\n}", " "},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_indent(c.text), c.indent) << c.text;
}

}  // namespace
}  // namespace vesk_tui_journal
