#include "tui/journal/doctor.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/journal/fake_environment.h"

namespace {

using vesk_tui_journal::check_hooks_setup;
using vesk_tui_journal::Checkup;
using vesk_tui_journal::ProbeOutcome;
using vesk_tui_journal::ProbeResult;
using vesk_tui_journal::testing::FakeEnvironment;

constexpr const char* SOCKET_DIR = "/run/user/1000/vesk";
constexpr const char* SOCKET = "/run/user/1000/vesk/s.sock";
constexpr const char* HOOK = "/usr/bin/vesk-tui-hook";
const ProbeResult ANSWERS{ProbeOutcome::Answers, ""};
constexpr const char* SERVE_HINT = "vesk-tui-journal serve --socket PATH --journal FILE";

// A user whose hooks can record: a socket in a private folder, a well-formed terminal id and the
// hook on PATH.
FakeEnvironment healthy() {
  FakeEnvironment env;
  env.variables = {{"VESK_TUI_SOCKET", SOCKET},
                   {"VESK_TUI_TERMINAL_ID", "term_0123456789abcdef0123456789abcdef"},
                   {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  env.add(SOCKET_DIR, S_IFDIR, 0700);
  env.add(SOCKET, S_IFSOCK, 0600);
  env.add(HOOK, S_IFREG, 0755);
  env.executable.insert(HOOK);
  return env;
}

struct Probes {
  ProbeResult result = ANSWERS;
  std::vector<std::string> asked;
  Checkup check(const FakeEnvironment& env) {
    return check_hooks_setup(env, [this](const std::string& socket) {
      asked.push_back(socket);
      return result;
    });
  }
};

TEST(Doctor, AHealthySetupHasNoFindingAndSaysWhatWorks) {
  Probes probes;
  const Checkup checkup = probes.check(healthy());
  EXPECT_TRUE(checkup.findings.empty()) << checkup.findings.front().problem;
  EXPECT_EQ(checkup.good, (std::vector<std::string>{"the server on \"/run/user/1000/vesk/s.sock\" answers",
                                                    "the hook is /usr/bin/vesk-tui-hook"}));
  EXPECT_EQ(probes.asked, std::vector<std::string>{SOCKET}) << "the server is asked once, on the socket named";
}

TEST(Doctor, EachFindingWithItsFix) {
  static const struct {
    void (*change)(FakeEnvironment&);
    ProbeOutcome outcome;  // what the server on the socket does
    const char* detail;
    bool probed;           // whether the server was asked
    std::string problem;
    std::string fix;
    const char* note;
  } cases[] = {
      {[](FakeEnvironment& e) { e.variables.erase("VESK_TUI_SOCKET"); }, ProbeOutcome::Answers, "", false,
       "VESK_TUI_SOCKET is not set, so hooks read their input and record nothing",
       "export VESK_TUI_SOCKET=PATH of the server's socket where the agent starts (the workspace server sets it "
       "in its terminals; for a local server run " +
           std::string(SERVE_HINT) + "); an agent started from a desktop launcher needs it in its own environment",
       "no socket named"},
      {[](FakeEnvironment& e) { e.variables["VESK_TUI_SOCKET"] = ""; }, ProbeOutcome::Answers, "", false,
       "VESK_TUI_SOCKET is empty, so hooks read their input and record nothing",
       "export VESK_TUI_SOCKET=PATH of the server's socket where the agent starts (the workspace server sets it "
       "in its terminals; for a local server run " +
           std::string(SERVE_HINT) + "); an agent started from a desktop launcher needs it in its own environment",
       "an empty socket"},
      {[](FakeEnvironment& e) { e.files.erase(SOCKET); }, ProbeOutcome::Answers, "", false,
       "VESK_TUI_SOCKET=\"/run/user/1000/vesk/s.sock\" does not exist (No such file or directory)",
       "start the server on it (" + std::string(SERVE_HINT) +
           "), or point VESK_TUI_SOCKET at the socket of the running server",
       "no file at the socket's path"},
      {[](FakeEnvironment& e) { e.add(SOCKET, S_IFREG, 0600); }, ProbeOutcome::Answers, "", false,
       "VESK_TUI_SOCKET=\"/run/user/1000/vesk/s.sock\" is not a socket", "point VESK_TUI_SOCKET at the server's socket",
       "a plain file"},
      {[](FakeEnvironment& e) { e.links[SOCKET] = {S_IFLNK | 0777, e.uid}; }, ProbeOutcome::Answers, "", false,
       "VESK_TUI_SOCKET=\"/run/user/1000/vesk/s.sock\" is not a socket", "point VESK_TUI_SOCKET at the server's socket",
       "a symbolic link, even to a socket, is not the socket a server made"},
      {[](FakeEnvironment& e) { e.files[SOCKET_DIR].owner = 0; }, ProbeOutcome::Answers, "", true,
       "the socket's directory \"/run/user/1000/vesk\" is not yours",
       "put the socket in a directory of your own with mode 0700, such as $XDG_RUNTIME_DIR/vesk, and point "
       "VESK_TUI_SOCKET there",
       "another user's folder"},
      {[](FakeEnvironment& e) { e.add(SOCKET_DIR, S_IFDIR, 0750); }, ProbeOutcome::Answers, "", true,
       "the socket's directory \"/run/user/1000/vesk\" is open to group or others (mode 0750)",
       "chmod 700 \"/run/user/1000/vesk\", or use a directory of mode 0700 for the socket", "a folder the group may enter"},
      {[](FakeEnvironment& e) {
         e.variables["VESK_TUI_SOCKET"] = "s.sock";
         e.add(".", S_IFDIR, 01777);
         e.add("s.sock", S_IFSOCK, 0600);
       },
       ProbeOutcome::Answers, "", true, "the socket's directory \".\" is open to group or others (mode 1777)",
       "put the socket in a directory of your own with mode 0700, such as $XDG_RUNTIME_DIR/vesk, and point "
       "VESK_TUI_SOCKET there",
       "a relative socket lies in the current folder, here a shared one that is not the user's to close"},
      // Never a chmod of a folder others share: root's /tmp or /run, or a folder anyone may write.
      {[](FakeEnvironment& e) {
         e.uid = 0;
         e.variables["VESK_TUI_SOCKET"] = "/tmp/s.sock";
         e.add("/tmp", S_IFDIR, 01777);
         e.add("/tmp/s.sock", S_IFSOCK, 0600);
       },
       ProbeOutcome::Answers, "", true, "the socket's directory \"/tmp\" is open to group or others (mode 1777)",
       "put the socket in a directory of your own with mode 0700, such as $XDG_RUNTIME_DIR/vesk, and point "
       "VESK_TUI_SOCKET there",
       "root with a socket under /tmp"},
      {[](FakeEnvironment& e) {
         e.uid = 0;
         e.variables["VESK_TUI_SOCKET"] = "/run/s.sock";
         e.add("/run", S_IFDIR, 0755);
         e.add("/run/s.sock", S_IFSOCK, 0600);
       },
       ProbeOutcome::Answers, "", true, "the socket's directory \"/run\" is open to group or others (mode 0755)",
       "put the socket in a directory of your own with mode 0700, such as $XDG_RUNTIME_DIR/vesk, and point "
       "VESK_TUI_SOCKET there",
       "root with a socket in /run, a system folder whatever its mode"},
      {[](FakeEnvironment& e) { e.add(SOCKET_DIR, S_IFDIR, 0777); }, ProbeOutcome::Answers, "", true,
       "the socket's directory \"/run/user/1000/vesk\" is open to group or others (mode 0777)",
       "put the socket in a directory of your own with mode 0700, such as $XDG_RUNTIME_DIR/vesk, and point "
       "VESK_TUI_SOCKET there",
       "a folder anyone may write is shared"},
      {[](FakeEnvironment&) {}, ProbeOutcome::NothingListens, "Connection refused", true,
       "nobody listens on \"/run/user/1000/vesk/s.sock\" (a server that stopped may have left it behind)",
       "start the server (" + std::string(SERVE_HINT) + ")", "a socket left behind"},
      {[](FakeEnvironment&) {}, ProbeOutcome::NoPermission, "Permission denied", true,
       "you may not connect to \"/run/user/1000/vesk/s.sock\" (Permission denied)",
       "run the agent as the user that runs the server, or fix the socket's owner", "another user's server"},
      {[](FakeEnvironment&) {}, ProbeOutcome::NotAnswering, "no response within 2000 ms", true,
       "the server on \"/run/user/1000/vesk/s.sock\" does not answer: no response within 2000 ms", "restart the server",
       "a server that hangs"},
      {[](FakeEnvironment&) {}, ProbeOutcome::Failed, "Too many open files", true,
       "cannot connect to \"/run/user/1000/vesk/s.sock\": Too many open files",
       "point VESK_TUI_SOCKET at the server's socket", "any other failure"},
      {[](FakeEnvironment& e) { e.variables["VESK_TUI_TERMINAL_ID"] = "term_0123456789ABCDEF0123456789abcdef"; },
       ProbeOutcome::Answers, "", true,
       "VESK_TUI_TERMINAL_ID=\"term_0123456789ABCDEF0123456789abcdef\" is not a terminal id (term_ and 32 lowercase "
       "hexadecimal digits), so every hook fails",
       "unset VESK_TUI_TERMINAL_ID, or set it to the id of the terminal the agent runs in", "capital hex digits"},
      {[](FakeEnvironment& e) { e.variables["VESK_TUI_TERMINAL_ID"] = "term_0123\n"; }, ProbeOutcome::Answers, "", true,
       "VESK_TUI_TERMINAL_ID=\"term_0123\\n\" is not a terminal id (term_ and 32 lowercase hexadecimal digits), so "
       "every hook fails",
       "unset VESK_TUI_TERMINAL_ID, or set it to the id of the terminal the agent runs in",
       "the value is shown in its debug form"},
      {[](FakeEnvironment& e) { e.variables["PATH"] = "/usr/local/bin:/bin"; }, ProbeOutcome::Answers, "", true,
       "vesk-tui-hook is not on PATH, so agents cannot start it",
       "install it into a directory on PATH (install -m 0755 build/tui/bin/vesk-tui-hook ~/.local/bin/), or write its "
       "absolute path in each hook command",
       "the hook's folder not on PATH"},
      {[](FakeEnvironment& e) { e.variables.erase("PATH"); }, ProbeOutcome::Answers, "", true,
       "vesk-tui-hook is not on PATH, so agents cannot start it",
       "install it into a directory on PATH (install -m 0755 build/tui/bin/vesk-tui-hook ~/.local/bin/), or write its "
       "absolute path in each hook command",
       "no PATH at all"},
      {[](FakeEnvironment& e) { e.executable.clear(); }, ProbeOutcome::Answers, "", true,
       "vesk-tui-hook is not on PATH, so agents cannot start it",
       "install it into a directory on PATH (install -m 0755 build/tui/bin/vesk-tui-hook ~/.local/bin/), or write its "
       "absolute path in each hook command",
       "a hook this user may not execute"},
      {[](FakeEnvironment& e) { e.add(HOOK, S_IFDIR, 0755); }, ProbeOutcome::Answers, "", true,
       "vesk-tui-hook is not on PATH, so agents cannot start it",
       "install it into a directory on PATH (install -m 0755 build/tui/bin/vesk-tui-hook ~/.local/bin/), or write its "
       "absolute path in each hook command",
       "a folder of the hook's name"},
  };
  for (const auto& c : cases) {
    FakeEnvironment env = healthy();
    c.change(env);
    Probes probes;
    probes.result = ProbeResult{c.outcome, c.detail};
    const Checkup checkup = probes.check(env);
    ASSERT_EQ(checkup.findings.size(), 1u) << c.note;
    EXPECT_EQ(checkup.findings[0].problem, c.problem) << c.note;
    EXPECT_EQ(checkup.findings[0].fix, c.fix) << c.note;
    EXPECT_EQ(probes.asked.size(), c.probed ? 1u : 0u) << c.note;
  }
}

TEST(Doctor, FindsTheHookAsAShellWould) {
  static const struct {
    const char* path;
    const char* hook;  // the file made executable
    const char* found;
    const char* note;
  } cases[] = {
      {"/opt/a:/usr/bin", "/usr/bin/vesk-tui-hook", "the hook is /usr/bin/vesk-tui-hook", "a later entry"},
      {"/opt/a::/usr/bin", "./vesk-tui-hook", "the hook is ./vesk-tui-hook", "an empty entry is the current folder"},
      {"/opt/a:", "./vesk-tui-hook", "the hook is ./vesk-tui-hook", "so is a trailing colon"},
  };
  for (const auto& c : cases) {
    FakeEnvironment env = healthy();
    env.files.erase(HOOK);
    env.variables["PATH"] = c.path;
    env.add(c.hook, S_IFREG, 0755);
    env.executable = {c.hook};
    Probes probes;
    const Checkup checkup = probes.check(env);
    EXPECT_TRUE(checkup.findings.empty()) << c.note;
    ASSERT_EQ(checkup.good.size(), 2u) << c.note;
    EXPECT_EQ(checkup.good[1], c.found) << c.note;
  }
}

TEST(Doctor, ReportsEveryProblemInOneRunInOrder) {
  FakeEnvironment env = healthy();
  env.variables.erase("VESK_TUI_SOCKET");
  env.variables["VESK_TUI_TERMINAL_ID"] = "nope";
  env.variables["PATH"] = "/bin";
  Probes probes;
  const Checkup checkup = probes.check(env);
  ASSERT_EQ(checkup.findings.size(), 3u);
  EXPECT_EQ(checkup.findings[0].problem.rfind("VESK_TUI_SOCKET is not set", 0), 0u) << checkup.findings[0].problem;
  EXPECT_EQ(checkup.findings[1].problem.rfind("VESK_TUI_TERMINAL_ID=\"nope\"", 0), 0u) << checkup.findings[1].problem;
  EXPECT_EQ(checkup.findings[2].problem.rfind("vesk-tui-hook is not on PATH", 0), 0u) << checkup.findings[2].problem;
}

}  // namespace
