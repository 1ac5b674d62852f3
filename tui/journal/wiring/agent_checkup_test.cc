#include "tui/journal/wiring/agent_checkup.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/journal/fake_environment.h"

namespace vesk_tui_journal {
namespace {

using testing::FakeEnvironment;

constexpr const char* HOME = "/home/u";
constexpr const char* HOOK = "/usr/local/bin/vesk-tui-hook";

constexpr const char* LOCAL_SOCKET = "/run/user/1000/vesk/journal.sock";

// Where an entry's socket comes from: nowhere, the settings' "env" (as an earlier wire wrote it for
// --socket), or the command itself (as wire writes it now).
enum class Socket { None, Settings, Command };

// A file of Claude's grouped shape whose event keys are `events`, each running `program` with
// `source` and the event named in `commands` at the same place (the key itself when it is null).
std::string grouped_hooks(const std::vector<std::string>& events, const std::string& source, Socket socket,
                          const std::string& program = "vesk-tui-hook", const std::vector<std::string>& commands = {},
                          const std::string& socket_path = LOCAL_SOCKET) {
  std::string hooks;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!hooks.empty()) hooks += ",";
    const std::string lead = socket == Socket::Command ? "VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-" + socket_path + "} " : "";
    hooks += "\"" + events[i] + "\":[{\"hooks\":[{\"type\":\"command\",\"command\":\"" + lead + program + " " +
             source + " " + (i < commands.size() ? commands[i] : events[i]) + "\"}]}]";
  }
  return std::string("{") + (socket == Socket::Settings ? "\"env\":{\"VESK_TUI_SOCKET\":\"" + socket_path + "\"}," : "") +
         "\"hooks\":{" + hooks + "}}";
}

const std::vector<std::string> CLAUDE_EVENTS = {
    "SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse", "PostToolUseFailure",
    "Notification", "SubagentStart",    "SubagentStop", "Stop",           "StopFailure", "SessionEnd",
    "Interrupt",    "PermissionDenied", "Elicitation", "ElicitationResult"};
const std::vector<std::string> CODEX_EVENTS = {"SessionStart", "UserPromptSubmit", "PreToolUse",
                                               "PermissionRequest", "PostToolUse", "SubagentStart",
                                               "SubagentStop", "Stop", "SessionEnd"};

// Claude's settings with `source` for the agent source and the socket where `socket` says.
std::string claude_settings(const std::string& source, Socket socket = Socket::Settings,
                            const std::string& program = "vesk-tui-hook") {
  return grouped_hooks(CLAUDE_EVENTS, source, socket, program);
}

// Codex's hooks as wire writes them, running `program`.
std::string codex_hooks(const std::string& program = "vesk-tui-hook") {
  return grouped_hooks(CODEX_EVENTS, "codex", Socket::Command, program);
}
const std::string CODEX_HOOKS = codex_hooks();

// CLAUDE_EVENTS with `to` in the place of `from`.
std::vector<std::string> claude_events_with(const std::string& from, const std::string& to) {
  std::vector<std::string> events = CLAUDE_EVENTS;
  for (std::string& event : events)
    if (event == from) event = to;
  return events;
}

struct AgentFiles {
  std::map<std::string, std::string> files = {};  // path -> bytes
  std::set<std::string> unreadable = {};
  std::vector<std::string> folders = {};
  std::map<std::string, std::string, std::less<>> variables = {};
  bool packaged = false;
  std::map<std::string, uid_t> programs = {};  // executable path -> owner
  std::vector<std::string> servers = {};       // the sockets running servers listen on
  std::string socket = LOCAL_SOCKET;            // the one doctor settled on for the fixes
};

AgentCheckup checkup_of(const AgentFiles& setup) {
  FakeEnvironment env;
  env.folder = "/home/u/project";
  env.variables = {{"HOME", HOME}, {"PATH", "/usr/local/bin:/usr/bin"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}};
  for (const auto& [name, value] : setup.variables) env.variables[name] = value;
  env.add(HOOK, S_IFREG, 0755);
  env.executable.insert(HOOK);
  // doctor run from a build tree, the hook built beside it.
  env.program = "/home/u/src/vesk/build/tui/journal";
  env.add("/home/u/src/vesk/build/tui/bin/vesk-tui-hook", S_IFREG, 0755);
  env.executable.insert("/home/u/src/vesk/build/tui/bin/vesk-tui-hook");
  for (const std::string& folder : setup.folders) env.add(folder, S_IFDIR, 0700);
  for (const auto& [program, owner] : setup.programs) {
    env.files[program] = FileStatus{S_IFREG | 0755, owner};
    env.executable.insert(program);
  }
  if (setup.packaged) env.add("/usr/share/doc/vesk-tui-hook/changelog.gz", S_IFREG, 0644);
  env.servers = setup.servers;
  FileReader read = [&](const std::string& path) -> vesk_tui_core::Result<std::optional<std::string>> {
    if (setup.unreadable.count(path) != 0) return vesk_tui_core::fail("Permission denied");
    const auto found = setup.files.find(path);
    if (found == setup.files.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  };
  return check_agent_files(env, read, installation_of(env), setup.socket);
}

std::string all_problems(const AgentCheckup& checkup) {
  std::string text;
  for (const auto& f : checkup.findings) text += "[" + f.agent + "] " + f.problem + " | " + f.fix + "\n";
  return text;
}

// Each broken setup names its agent, says what is wrong and how to fix it; a sound one finds nothing.
TEST(AgentCheckup, EachBrokenSetupIsAFindingWithItsFix) {
  const std::string claude = std::string(HOME) + "/.claude/settings.json";
  const std::string codex = std::string(HOME) + "/.codex/hooks.json";
  const std::string factory = std::string(HOME) + "/.factory/hooks.json";
  const std::string plugin = std::string(HOME) + "/.config/opencode/plugins/vesk-tui-hook.js";
  const std::string copilot = "/home/u/project/.github/hooks/vesk-tui-hook.json";
  const std::string copilot_hooks =
      "{\"version\":1,\"hooks\":{\"Stop\":[{\"type\":\"command\",\"bash\":\"vesk-tui-hook copilot Stop\","
      "\"env\":{\"VESK_TUI_SOCKET\":\"/s\"}}]}}";
  const struct {
    AgentFiles setup;
    const char* agent;    // of the finding; null: no finding at all
    std::string problem;  // a part of the problem
    std::string fix;      // a part of the fix
    const char* note;
  } cases[] = {
      {{{{claude, claude_settings("claude")}}}, nullptr, "", "", "Claude wired as wire writes it"},
      {{}, "", "no agent's file runs vesk-tui-hook", "wire AGENT --write", "nothing wired at all"},
      {{{{claude, claude_settings("claude-cod")}}}, "claude-code",
       "agent source \"claude-cod\", which no rule knows", "write claude for \"claude-cod\"", "a misspelt source"},
      {{{{claude, claude_settings("cursor")}}}, "claude-code", "source \"cursor\", whose rules are not claude-code's",
       "write claude for \"cursor\"", "another agent's source"},
      {{{{claude, "{\"hooks\": {"}}}, "claude-code", "is not valid JSON", "wire claude-code prints",
       "a malformed file is a finding, not a crash"},
      {{{{claude, "[]"}}}, "", "no agent's file runs", "", "a file of another shape holds no hooks"},
      {{{}, {claude}}, "claude-code", "cannot read \"/home/u/.claude/settings.json\" (Permission denied)",
       "a regular file you own", "an unreadable file"},
      {{{{claude, claude_settings("claude", Socket::None)}}}, "claude-code", "sets no VESK_TUI_SOCKET",
       "--socket /run/user/1000/vesk/journal.sock", "the socket reaches Claude from nowhere"},
      {{{{claude, claude_settings("claude", Socket::None)}}, {}, {}, {{"VESK_TUI_SOCKET", "/s"}}}, nullptr, "", "",
       "the environment gives the socket"},
      {{{{claude, claude_settings("claude", Socket::Settings, "/opt/gone/vesk-tui-hook")}}}, "claude-code",
       "runs \"/opt/gone/vesk-tui-hook\", which is not an executable file",
       "run vesk-tui-journal wire claude-code --write --hook /usr/local/bin/vesk-tui-hook",
       "a hook path that does not run, the hook on PATH"},
      {{{{claude, claude_settings("claude", Socket::Settings, "/opt/gone/vesk-tui-hook")}}, {}, {}, {{"PATH", "/bin"}}},
       "claude-code", "runs \"/opt/gone/vesk-tui-hook\", which is not an executable file",
       "install it into a directory on PATH (install -D -m 0755 /home/u/src/vesk/build/tui/bin/vesk-tui-hook "
       "/home/u/.local/bin/vesk-tui-hook), and add /home/u/.local/bin to PATH, then run vesk-tui-journal wire "
       "claude-code --write --hook /home/u/.local/bin/vesk-tui-hook",
       "a hook path that does not run, none on PATH: the one built beside doctor"},
      {{{{claude, claude_settings("claude", Socket::Settings, "/opt/gone/vesk-tui-hook")}}, {}, {}, {}, true}, "claude-code",
       "which is not an executable file", "--hook /usr/bin/vesk-tui-hook", "the fix for the Debian package"},
      {{{{claude, claude_settings("claude-code")}}, {}, {"/home/u/.grok"}}, "claude-code",
       "Grok runs Claude's settings too", "writes the source claude", "Claude's settings read by Grok"},
      {{{{claude, claude_settings("claude-code")}}}, nullptr, "", "", "claude-code without Grok is fine"},
      {{{{codex, CODEX_HOOKS}}}, "codex", "no hook is trusted in \"/home/u/.codex/config.toml\"", "open /hooks",
       "codex hooks never trusted"},
      {{{{codex, CODEX_HOOKS}, {"/home/u/.codex/config.toml", "[hooks.state.\"x\"]\ntrusted_hash = \"ab\"\n"}}},
       nullptr, "", "", "codex with trusted hooks"},
      {{{{codex, "{\"hooks\":{\"Stop\":[{\"hooks\":[{\"type\":\"command\",\"command\":\"vesk-tui-hook codex Stop\"}]}]}}"},
         {"/home/u/.codex/config.toml", "trusted_hash = \"ab\"\n"}}},
       "codex", "1 of 9 events; not for SessionStart", "adds the rest", "events missing"},
      {{{{factory, "{\"hooks\":{\"Stop\":[{\"hooks\":[{\"type\":\"command\",\"command\":\"vesk-tui-hook factory Stop\"}]}]}}"}}},
       "factory", "under \"hooks\", which factory ignores without a word, ours among them", "top level",
       "Factory's ignored wrapper"},
      {{{{copilot, copilot_hooks}}}, "copilot", "\"/home/u/project\" is not among the trusted folders",
       "--trust-folder", "Copilot's folder not trusted"},
      {{{{copilot, copilot_hooks}, {"/home/u/.copilot/config.json", "{\"trusted_folders\":[\"/home/u/\"]}"}}},
       "copilot", "1 of 11 events", "", "a trusted parent folder counts; only the missing events remain"},
      {{{}, {}, {"/home/u/.config/opencode"}}, "opencode", "its plugin \"" + plugin + "\" is missing",
       "wire opencode --write", "opencode set up without the plugin"},
      {{{{plugin, "export const X = 1;\n"}}}, "opencode", "is an older plugin", "wire opencode --write",
       "a plugin from before its settings line"},
      {{{{plugin, "const WIRED = {\"hook\":\"\",\"socket\":\"\"};\n"}}}, "opencode", "records no socket",
       "/run/user/1000/vesk/journal.sock", "the plugin's socket unset"},
      {{{{plugin, "const WIRED = {\"hook\":\"/gone/vesk-tui-hook\",\"socket\":\"/s\"};\n"}}}, "opencode",
       "runs \"/gone/vesk-tui-hook\", which is not an executable file", "wire opencode --write --hook",
       "the plugin's hook path unset or gone"},
      {{{{plugin, "const WIRED = {\"hook\":\"\",\"socket\":\"/s\"};\n"}}, {}, {}, {{"PATH", "/bin"}}}, "opencode",
       "records no hook path, and vesk-tui-hook is not on PATH", "install -D -m 0755", "no hook for the plugin"},
      {{{{plugin, "const WIRED = {\"hook\":\"\",\"socket\":\"/s\"};\n"}}}, nullptr, "", "", "a sound plugin"},
      // An event key the agent does not have, or an event in our command: the nearest it has.
      {{{{claude, grouped_hooks(claude_events_with("PreToolUse", "PreToolUes"), "claude", Socket::Command)}}},
       "claude-code", "has the event key \"PreToolUes\", which claude-code does not have, so the hooks under it never run",
       "rename \"PreToolUes\" to \"PreToolUse\" in \"/home/u/.claude/settings.json\"", "a misspelt key"},
      {{{{claude, grouped_hooks(CLAUDE_EVENTS, "claude", Socket::Command, "vesk-tui-hook",
                                claude_events_with("Stop", "Stpo"))}}},
       "claude-code", "runs vesk-tui-hook for the event \"Stpo\", which claude-code does not have",
       "write Stop for \"Stpo\" in that command in \"/home/u/.claude/settings.json\" (vesk-tui-hook claude Stop)",
       "a misspelt event in our command"},
      {{{{claude, grouped_hooks(claude_events_with("PermissionDenied", "permissiondenied"), "claude", Socket::Command)}}},
       "claude-code", "has the event key \"permissiondenied\"", "rename \"permissiondenied\" to \"PermissionDenied\"",
       "Claude spells its keys one way"},
      {{{{claude, claude_settings("claude", Socket::Command)},
         {std::string(HOME) + "/.grok/hooks/vesk-tui-hook.json",
          grouped_hooks({"SessionStart", "post_tool_usr"}, "grok", Socket::Command)}}},
       "grok", "has the event key \"post_tool_usr\"", "rename \"post_tool_usr\" to \"PostToolUse\"",
       "Grok takes any case and underscores, and its misspellings still show"},
      {{{{"/home/u/project/.github/hooks/vesk-tui-hook.json",
          "{\"version\":1,\"hooks\":{\"stop\":[{\"type\":\"command\",\"bash\":\"echo done\"}]}}"}}},
       "copilot", "has the event key \"stop\"", "rename \"stop\" to \"Stop\"", "a key of another agent's spelling"},
      // Where the hooks' socket comes from with the variable unset.
      {{{{claude, claude_settings("claude", Socket::Command)}}}, nullptr, "", "",
       "Claude wired as wire writes it now: the socket in each command"},
      {{{{claude, grouped_hooks(CLAUDE_EVENTS, "claude", Socket::Command, "vesk-tui-hook", {}, "/run/user/1000/gone.sock")}}},
       "claude-code", "gives its hooks the socket \"/run/user/1000/gone.sock\", where no server listens",
       "run vesk-tui-journal wire claude-code --write --socket /run/user/1000/vesk/journal.sock",
       "the commands name a socket nobody serves"},
      {{{{claude, claude_settings("claude", Socket::Command)}}, {}, {}, {}, false, {}, {"/tmp/elsewhere/s.sock"},
        "/tmp/elsewhere/s.sock"},
       "claude-code", "gives its hooks the socket \"/run/user/1000/vesk/journal.sock\", where no server listens",
       "run vesk-tui-journal wire claude-code --write --socket /tmp/elsewhere/s.sock",
       "the only server runs elsewhere: the hooks wired with the default miss it, and the fix names it"},
      {{{{claude, claude_settings("claude", Socket::Command)}}, {}, {}, {}, false, {}, {"/tmp/elsewhere/s.sock", LOCAL_SOCKET}},
       nullptr, "", "", "the local server runs, among others"},
      {{{{std::string(HOME) + "/.hermes/config.yaml",
          "hooks:\n  on_session_start:\n    - command: vesk-tui-hook hermes-agent on_session_start\n"}}},
       "hermes-agent", "sets no VESK_TUI_SOCKET", "export VESK_TUI_SOCKET=/run/user/1000/vesk/journal.sock where hermes-agent starts",
       "Hermes runs no shell: the one line to export"},
      {{{{codex, "{\"hooks\":{\"Stop\":[{\"hooks\":[{\"type\":\"command\",\"command\":"
                 "\"touch${IFS}/tmp/x;/vesk-tui-hook codex Stop\"}]}]}}"}}},
       "", "no agent's file runs vesk-tui-hook", "", "a command that runs something else first is not ours"},
      {{{{codex, "{\"hooks\":{\"Stop\":[{\"hooks\":[{\"type\":\"command\",\"command\":"
                 "\"vesk-tui-hook codex Stop; rm -rf x\"}]}]}}"}}},
       "", "no agent's file runs vesk-tui-hook", "", "nor one that runs something after it"},
  };
  for (const auto& c : cases) {
    const AgentCheckup checkup = checkup_of(c.setup);
    if (c.agent == nullptr) {
      EXPECT_TRUE(checkup.findings.empty()) << c.note << ":\n" << all_problems(checkup);
      EXPECT_FALSE(checkup.good.empty()) << c.note;
      continue;
    }
    bool found = false;
    for (const auto& f : checkup.findings)
      found = found || (f.agent == c.agent && f.problem.find(c.problem) != std::string::npos &&
                        f.fix.find(c.fix) != std::string::npos);
    EXPECT_TRUE(found) << c.note << ":\n" << all_problems(checkup);
  }
}

// Entries that run another user's program (a file in a shared folder) are no hooks of ours: doctor
// names its owner and gives no advice to trust them; root's program, or the user's, is ours.
TEST(AgentCheckup, AnotherUsersProgramIsNamedAndNeverVouchedFor) {
  const std::string codex = std::string(HOME) + "/.codex/hooks.json";
  const std::string plugin = std::string(HOME) + "/.config/opencode/plugins/vesk-tui-hook.js";
  const std::string theirs_hooks = codex_hooks("/tmp/shared/vesk-tui-hook");
  const struct {
    AgentFiles setup;
    bool foreign;
    const char* note;
  } cases[] = {
      {{{{codex, theirs_hooks}}, {}, {}, {}, false, {{"/tmp/shared/vesk-tui-hook", 1001}}}, true,
       "codex's hooks run another user's program"},
      {{{{codex, theirs_hooks}}, {}, {}, {}, false, {{"/tmp/shared/vesk-tui-hook", 0}}}, false,
       "root's program is trusted as the system is"},
      {{{{codex, theirs_hooks}}, {}, {}, {}, false, {{"/tmp/shared/vesk-tui-hook", 1000}}}, false, "the user's own"},
      {{{{plugin, "const WIRED = {\"hook\":\"/tmp/shared/vesk-tui-hook\",\"socket\":\"/s\"};\n"}},
        {}, {}, {}, false, {{"/tmp/shared/vesk-tui-hook", 1001}}},
       true, "the opencode plugin runs another user's program"},
  };
  for (const auto& c : cases) {
    const AgentCheckup checkup = checkup_of(c.setup);
    const std::string problems = all_problems(checkup);
    const bool named = problems.find("runs \"/tmp/shared/vesk-tui-hook\", which belongs to another user (uid 1001), "
                                     "not to you or root") != std::string::npos;
    EXPECT_EQ(named, c.foreign) << c.note << ":\n" << problems;
    if (c.foreign) {
      EXPECT_EQ(problems.find("trust"), std::string::npos) << c.note << ": no advice to trust it:\n" << problems;
      EXPECT_TRUE(checkup.good.empty()) << c.note << ": not counted as recording";
    } else {
      EXPECT_NE(problems.find("open /hooks and trust"), std::string::npos) << c.note << ":\n" << problems;
    }
  }
}

// An agent's traps are told where doctor has always told them: Grok's double run among the
// findings about the entries, before the socket's; a trust kept outside the file after all of them.
TEST(AgentCheckup, TellsEachTrapInItsPlaceAmongTheAgentsFindings) {
  const std::string copilot_hooks =
      "{\"version\":1,\"hooks\":{\"Stop\":[{\"type\":\"command\",\"bash\":\"vesk-tui-hook copilot Stop\"}]}}";
  static const struct {
    AgentFiles setup;
    std::vector<std::string> problems;  // how each finding's problem goes on after its path, in order
    const char* note;
  } cases[] = {
      {{{{std::string(HOME) + "/.claude/settings.json", claude_settings("claude-code", Socket::None)}}, {}, {"/home/u/.grok"}},
       {" runs vesk-tui-hook with the source claude-code, and Grok", " sets no VESK_TUI_SOCKET"},
       "Claude's settings run by Grok, no socket"},
      {{{{"/home/u/project/.github/hooks/vesk-tui-hook.json", copilot_hooks}}},
       {" runs vesk-tui-hook for 1 of 11 events", " sets no VESK_TUI_SOCKET", " is not among the trusted folders"},
       "Copilot's folder not trusted, no socket"},
  };
  for (const auto& c : cases) {
    const AgentCheckup checkup = checkup_of(c.setup);
    std::vector<std::string> problems;
    for (const auto& f : checkup.findings) problems.push_back(f.problem.substr(f.problem.find("\" ") + 1));
    ASSERT_EQ(problems.size(), c.problems.size()) << c.note << ":\n" << all_problems(checkup);
    for (std::size_t i = 0; i < problems.size(); ++i)
      EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u)
          << c.note << ", finding " << i << ":\n" << all_problems(checkup);
  }
}

TEST(AgentCheckup, SaysWhichEventsEachWiredAgentRecords) {
  AgentFiles setup;
  setup.files[std::string(HOME) + "/.claude/settings.json"] = claude_settings("claude");
  setup.files[std::string(HOME) + "/.codex/hooks.json"] = CODEX_HOOKS;
  setup.files[std::string(HOME) + "/.codex/config.toml"] = "trusted_hash = \"x\"\n";
  const AgentCheckup checkup = checkup_of(setup);
  EXPECT_TRUE(checkup.findings.empty()) << all_problems(checkup);
  EXPECT_EQ(checkup.good, (std::vector<std::string>{"claude-code: 16 events in \"/home/u/.claude/settings.json\"",
                                                    "codex: 9 events in \"/home/u/.codex/hooks.json\""}));
}

}  // namespace
}  // namespace vesk_tui_journal
