#include "tui/journal/wiring/config_path.h"

#include <string>

#include <gtest/gtest.h>

#include "tui/journal/fake_environment.h"

namespace {

using vesk_tui_journal::default_config_path;
using vesk_tui_journal::find_wired_agent;
using vesk_tui_journal::testing::FakeEnvironment;

TEST(DefaultConfigPath, EachAgentsFileUnderItsBase) {
  static const struct {
    const char* agent;
    const char* home;             // null: HOME unset
    const char* config_home;      // null: XDG_CONFIG_HOME unset
    const char* folder;           // the current folder; "" when it cannot be told
    const char* path;             // "" when it fails
    const char* error;            // the failure's message
    const char* note;
  } cases[] = {
      {"claude-code", "/home/ada", nullptr, "/w", "/home/ada/.claude/settings.json", "", "under HOME"},
      {"cursor", "/home/ada", "/xdg", "/w", "/home/ada/.cursor/hooks.json", "", "XDG_CONFIG_HOME is not HOME"},
      {"codex", "/home/ada", nullptr, "/w", "/home/ada/.codex/hooks.json", "", ""},
      {"gemini", "/home/ada", nullptr, "/w", "/home/ada/.gemini/settings.json", "", ""},
      {"factory", "/home/ada", nullptr, "/w", "/home/ada/.factory/hooks.json", "", ""},
      {"codebuddy", "/home/ada", nullptr, "/w", "/home/ada/.codebuddy/settings.json", "", ""},
      {"hermes-agent", "/home/ada", nullptr, "/w", "/home/ada/.hermes/config.yaml", "", ""},
      {"antigravity", "/home/ada", nullptr, "/w", "/home/ada/.gemini/config/hooks.json", "", ""},
      {"grok", "/home/ada", nullptr, "/w", "/home/ada/.grok/hooks/vesk-tui-hook.json", "", ""},
      {"copilot", nullptr, nullptr, "/home/ada/project", "/home/ada/project/.github/hooks/vesk-tui-hook.json", "",
       "a project's file needs no HOME"},
      {"copilot", "/home/ada", nullptr, "/", "/.github/hooks/vesk-tui-hook.json", "", "at the root, one slash"},
      {"copilot", "/home/ada", nullptr, "", "", "cannot tell the current folder: No such file or directory",
       "a removed folder"},
      {"opencode", "/home/ada", "/xdg", "/w", "/xdg/opencode/plugins/vesk-tui-hook.js", "", "XDG_CONFIG_HOME first"},
      {"opencode", "/home/ada", nullptr, "/w", "/home/ada/.config/opencode/plugins/vesk-tui-hook.js", "",
       "else HOME/.config"},
      {"opencode", "/home/ada", "", "/w", "/home/ada/.config/opencode/plugins/vesk-tui-hook.js", "",
       "an empty XDG_CONFIG_HOME is unset"},
      {"opencode", "/home/ada", "xdg", "/w", "/home/ada/.config/opencode/plugins/vesk-tui-hook.js", "",
       "a relative XDG_CONFIG_HOME is ignored"},
      {"opencode", nullptr, nullptr, "/w", "", "HOME is not set to an absolute path; give the file with --config",
       "neither"},
      {"claude-code", nullptr, nullptr, "/w", "", "HOME is not set to an absolute path; give the file with --config",
       "no HOME"},
      {"claude-code", "", nullptr, "/w", "", "HOME is not set to an absolute path; give the file with --config",
       "an empty HOME"},
      {"claude-code", "ada", nullptr, "/w", "", "HOME is not set to an absolute path; give the file with --config",
       "a relative HOME would land wherever wire runs"},
  };
  for (const auto& c : cases) {
    const auto* agent = find_wired_agent(c.agent);
    ASSERT_NE(agent, nullptr) << c.agent;
    FakeEnvironment env;
    if (c.home != nullptr) env.variables["HOME"] = c.home;
    if (c.config_home != nullptr) env.variables["XDG_CONFIG_HOME"] = c.config_home;
    env.folder = c.folder;
    const auto path = default_config_path(*agent, env);
    if (*c.path == '\0') {
      ASSERT_FALSE(path) << c.agent << ": " << c.note << ": " << *path;
      EXPECT_EQ(path.error().chain(), c.error) << c.agent << ": " << c.note;
    } else {
      ASSERT_TRUE(path) << c.agent << ": " << c.note << ": " << path.error().chain();
      EXPECT_EQ(*path, c.path) << c.agent << ": " << c.note;
    }
  }
}

}  // namespace
