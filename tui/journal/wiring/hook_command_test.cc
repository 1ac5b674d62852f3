#include "tui/journal/wiring/hook_command.h"

#include <gtest/gtest.h>

namespace vesk_tui_journal {
namespace {

constexpr WiredEvent STOP_AND_TOOL[] = {{"Stop", false}, {"PreToolUse", true}};

// An agent's real row, cut down to two events.
AgentWiring row(std::string_view agent) {
  AgentWiring wiring = *find_wired_agent(agent);
  wiring.events = STOP_AND_TOOL;
  return wiring;
}

TEST(IsOurCommand, RecognisesTheHookByNameSourceAndEvent) {
  const AgentWiring claude = row("claude-code");
  static const struct {
    const char* command;
    bool ours;
  } cases[] = {
      {"vesk-tui-hook claude Stop", true},
      {"vesk-tui-hook claude-code Stop", true},
      {"'/home/a b/.local/bin/vesk-tui-hook' claude Stop", true},
      {"vesk-tui-hook claude Stop extra", false},
      {"vesk-tui-hook claude SubagentStop", false},
      {"vesk-tui-hook cursor Stop", false},
      {"not-vesk-tui-hook claude Stop", false},
      {"vesk-tui-hook 'claude Stop'", false},
      {"'vesk-tui-hook claude Stop", false},
      {"~/bin/vesk-tui-hook claude Stop", true},
      {"touch${IFS}/tmp/X;/vesk-tui-hook claude Stop", false},
      {"$(touch /tmp/X)/vesk-tui-hook claude Stop", false},
      {"\"$(touch /tmp/X)/vesk-tui-hook\" claude Stop", false},
      {"bin/vesk-tui-hook claude Stop", false},
      {"'~/bin/vesk-tui-hook' claude Stop", false},
      {"vesk-tui-hook claude Stop;touch /tmp/X", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_our_command(c.command, claude, "Stop"), c.ours) << c.command;
}

TEST(HookCommand, QuotesThePathOrRefusesWhereSplittingIsUndocumented) {
  auto codex = hook_command(row("codex"), "/opt/a b/vesk-tui-hook", "Stop");
  ASSERT_TRUE(codex);
  EXPECT_EQ(*codex, "'/opt/a b/vesk-tui-hook' codex Stop");
  EXPECT_FALSE(hook_command(row("antigravity"), "/opt/a b/vesk-tui-hook", "Stop"));
  auto plain = hook_command(row("antigravity"), "/opt/bin/vesk-tui-hook", "Stop");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "/opt/bin/vesk-tui-hook antigravity Stop");
}

}  // namespace
}  // namespace vesk_tui_journal
