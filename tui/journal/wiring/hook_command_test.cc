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
      // The socket before the hook, exactly as hook_command writes it, and nothing like it.
      {"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/run/user/1000/vesk/journal.sock} vesk-tui-hook claude Stop", true},
      {"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-'/tmp/a b/it'\\''s}.sock'} '/opt/a b/vesk-tui-hook' claude-code Stop", true},
      {"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/s} ~/bin/vesk-tui-hook claude Stop", true},
      {"VESK_TUI_SOCKET=\"${VESK_TUI_SOCKET:-/s}\" vesk-tui-hook claude Stop", false},
      {"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-'/s'} vesk-tui-hook claude Stop", false},
      {"VESK_TUI_SOCKET=${VESK_TUI_SOCKET-/s} vesk-tui-hook claude Stop", false},
      {"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-s.sock} vesk-tui-hook claude Stop", false},
      {"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-$(touch /tmp/X)} vesk-tui-hook claude Stop", false},
      {"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/s};touch /tmp/X; vesk-tui-hook claude Stop", false},
      {"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/s}vesk-tui-hook claude Stop", false},
      {"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/s} LD_PRELOAD=/tmp/x.so vesk-tui-hook claude Stop", false},
      {"VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/s} vesk-tui-hook claude Stop; touch /tmp/X", false},
      {"OTHER=${VESK_TUI_SOCKET:-/s} vesk-tui-hook claude Stop", false},
      {" VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/s}  vesk-tui-hook claude Stop", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_our_command(c.command, claude, "Stop"), c.ours) << c.command;
  // Hermes splits with shlex and runs no shell: an assignment there would be the program.
  EXPECT_TRUE(is_our_command("vesk-tui-hook hermes-agent on_session_end", row("hermes-agent"), "on_session_end"));
  EXPECT_FALSE(is_our_command("VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/s} vesk-tui-hook hermes-agent on_session_end",
                              row("hermes-agent"), "on_session_end"));
}

// Whatever a socket's path holds, the command carries it as one word that reads back as it was.
TEST(HookCommand, LeadsWithTheSocketWhereAShellRunsTheCommand) {
  static const struct {
    const char* agent;
    const char* socket;
    const char* command;
  } cases[] = {
      {"claude-code", "/run/user/1000/vesk/journal.sock",
       "VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-/run/user/1000/vesk/journal.sock} vesk-tui-hook claude Stop"},
      {"codex", "/tmp/a b/it's}.sock", "VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-'/tmp/a b/it'\\''s}.sock'} vesk-tui-hook codex Stop"},
      {"grok", "/tmp/$(touch x)`y`\\.sock", "VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-'/tmp/$(touch x)`y`\\.sock'} vesk-tui-hook grok Stop"},
      {"claude-code", "", "vesk-tui-hook claude Stop"},
      {"hermes-agent", "/run/s.sock", "vesk-tui-hook hermes-agent Stop"},
      {"antigravity", "/run/s.sock", "vesk-tui-hook antigravity Stop"},
  };
  for (const auto& c : cases) {
    auto command = hook_command(row(c.agent), "vesk-tui-hook", "Stop", c.socket);
    ASSERT_TRUE(command) << c.command;
    EXPECT_EQ(*command, c.command);
    EXPECT_TRUE(is_our_command(*command, row(c.agent), "Stop")) << c.command;
    EXPECT_EQ(wired_socket(*command), row(c.agent).socket == SocketPlace::Command ? c.socket : "") << c.command;
  }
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
