#include "tui/journal/wiring/hermes_yaml.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace vesk_tui_journal {
namespace {

const AgentWiring& hermes() { return *find_wired_agent("hermes-agent"); }

TEST(ReadHermesHooks, FindsTheHooksSectionOrSaysWhyNot) {
  static const struct {
    const char* text;
    bool ok;
    bool has_section;
    int keys;
    const char* note;
  } cases[] = {
      {"", true, false, 0, "an empty file"},
      {"# only a comment\n", true, false, 0, "comments only"},
      {"model: hermes-4\nprovider: nous\n", true, false, 2, "no hooks"},
      {"model: x\nhooks:\n  on_session_start: []\n", true, true, 2, "someone else's hooks"},
      {"hooks:\n", true, true, 1, "an empty hooks key is a section all the same"},
      {"model: [\n", false, false, 0, "not YAML"},
      {"- a\n- b\n", false, false, 0, "a list at the top"},
      {"a: 1\n---\nb: 2\n", false, false, 0, "two documents"},
  };
  for (const auto& c : cases) {
    auto found = read_hermes_hooks(c.text, hermes(), {});
    ASSERT_EQ(bool(found), c.ok) << c.note;
    if (!found) continue;
    EXPECT_EQ(found->has_section, c.has_section) << c.note;
    EXPECT_FALSE(found->wired) << c.note;
    EXPECT_EQ(found->top_level_keys, c.keys) << c.note;
  }
}

TEST(AppendHermesHooks, AddsTheBlockAfterTheTextAndReadsItBack) {
  const std::string before = "# my settings\nmodel: hermes-4  # the big one\ntoolsets:\n  - web\n";
  auto after = append_hermes_hooks(before, hermes(), {});
  ASSERT_TRUE(after) << after.error().chain();
  ASSERT_EQ(after->substr(0, before.size()), before) << "the user's text, comments included, stays as it was";
  auto block = hermes_hooks_block(hermes(), {});
  ASSERT_TRUE(block);
  EXPECT_EQ(after->substr(before.size()), *block);

  const YAML::Node root = YAML::Load(*after);
  EXPECT_EQ(root["model"].as<std::string>(), "hermes-4");
  EXPECT_EQ(root["hooks"]["on_session_end"][0]["command"].as<std::string>(),
            "vesk-tui-hook hermes-agent on_session_end");
  EXPECT_EQ(root["hooks"]["on_session_end"][0]["timeout"].as<int>(), 5);

  auto found = read_hermes_hooks(*after, hermes(), {});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->wired);
  EXPECT_FALSE(append_hermes_hooks(*after, hermes(), {})) << "a file with hooks is never appended to";

  WireOptions elsewhere;
  elsewhere.hook = "/opt/bin/vesk-tui-hook";
  auto moved = read_hermes_hooks(*after, hermes(), elsewhere);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->wired) << "another hook path is not what was asked for";
}

TEST(AppendHermesHooks, RefusesTextTheBlockCannotFollow) {
  static const struct {
    const char* text;
    const char* note;
  } cases[] = {
      {"{model: x}\n", "a flow-style mapping"},
      {"model: x\n...\n", "a document end marker"},
  };
  for (const auto& c : cases) EXPECT_FALSE(append_hermes_hooks(c.text, hermes(), {})) << c.note;
  auto unterminated = append_hermes_hooks("model: x", hermes(), {});
  ASSERT_TRUE(unterminated);
  EXPECT_EQ(unterminated->substr(0, 9), "model: x\n") << "a last line without its line feed gets one";
}

TEST(HermesHooksBlock, QuotesAPathThatNeedsItSoShlexGetsItBack) {
  WireOptions options;
  options.hook = "/opt/it's here/vesk-tui-hook";
  auto block = hermes_hooks_block(hermes(), options);
  ASSERT_TRUE(block);
  const YAML::Node root = YAML::Load(*block);
  EXPECT_EQ(root["hooks"]["pre_tool_call"][0]["command"].as<std::string>(),
            "'/opt/it'\\''s here/vesk-tui-hook' hermes-agent pre_tool_call");
}

TEST(HermesHooksBlock, IsYamlWithTheCommandQuotedOnlyWhenItMustBe) {
  AgentWiring hermes = *find_wired_agent("hermes-agent");
  constexpr WiredEvent TWO[] = {{"on_session_start", false}, {"pre_tool_call", true}};
  hermes.events = TWO;
  WireOptions options;
  auto plain = hermes_hooks_block(hermes, options);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain,
            "hooks:\n"
            "  on_session_start:\n"
            "    - command: vesk-tui-hook hermes-agent on_session_start\n"
            "      timeout: 5\n"
            "  pre_tool_call:\n"
            "    - command: vesk-tui-hook hermes-agent pre_tool_call\n"
            "      timeout: 5\n");
  options.hook = "/opt/it's here/vesk-tui-hook";
  auto quoted = hermes_hooks_block(hermes, options);
  ASSERT_TRUE(quoted);
  EXPECT_NE(quoted->find("    - command: '''/opt/it''\\''''s here/vesk-tui-hook'' hermes-agent on_session_start'\n"),
            std::string::npos)
      << *quoted;
}

}  // namespace
}  // namespace vesk_tui_journal
