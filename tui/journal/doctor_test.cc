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
// doctor runs from a source tree's build, where the hook is built beside it.
constexpr const char* PROGRAM_FOLDER = "/home/user/src/vesk/build/tui/journal";
constexpr const char* BUILT_HOOK = "/home/user/src/vesk/build/tui/bin/vesk-tui-hook";
// What starts a server on the socket named, with the journal a server started here would write.
constexpr const char* SERVE = "vesk-tui-journal serve --socket /run/user/1000/vesk/s.sock --journal "
                              "/home/user/.local/state/vesk/journal.jsonl";
constexpr const char* SERVE_DEFAULT = "vesk-tui-journal serve --socket /tmp/vesk-1000/journal.sock --journal "
                                      "/home/user/.local/state/vesk/journal.jsonl";

// A user whose hooks can record: a socket in a private folder, a well-formed terminal id and the
// hook on PATH.
FakeEnvironment healthy() {
  FakeEnvironment env;
  env.variables = {{"VESK_TUI_SOCKET", SOCKET},
                   {"VESK_TUI_TERMINAL_ID", "term_0123456789abcdef0123456789abcdef"},
                   {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                   {"HOME", "/home/user"}};
  env.add(SOCKET_DIR, S_IFDIR, 0700);
  env.add(SOCKET, S_IFSOCK, 0600);
  env.add(HOOK, S_IFREG, 0755);
  env.executable.insert(HOOK);
  env.program = PROGRAM_FOLDER;
  env.add(BUILT_HOOK, S_IFREG, 0755);
  env.executable.insert(BUILT_HOOK);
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
      // Unset, the hooks wired without options reach the local server's default socket.
      {[](FakeEnvironment& e) { e.variables.erase("VESK_TUI_SOCKET"); }, ProbeOutcome::Answers, "", false,
       "VESK_TUI_SOCKET is not set, and the local server's socket \"/tmp/vesk-1000/journal.sock\" (which wire writes "
       "into the hooks' commands) does not exist (No such file or directory)",
       "start the server on it (" + std::string(SERVE_DEFAULT) + ")", "no socket named, no server running"},
      {[](FakeEnvironment& e) { e.variables["VESK_TUI_SOCKET"] = ""; }, ProbeOutcome::Answers, "", false,
       "VESK_TUI_SOCKET is empty, and the local server's socket \"/tmp/vesk-1000/journal.sock\" (which wire writes "
       "into the hooks' commands) does not exist (No such file or directory)",
       "start the server on it (" + std::string(SERVE_DEFAULT) + ")", "an empty socket is none"},
      {[](FakeEnvironment& e) { e.files.erase(SOCKET); }, ProbeOutcome::Answers, "", false,
       "VESK_TUI_SOCKET=\"/run/user/1000/vesk/s.sock\" does not exist (No such file or directory)",
       "start the server on it (" + std::string(SERVE) + ")", "no file at the socket's path"},
      {[](FakeEnvironment& e) {
         e.files.erase(SOCKET);
         e.servers = {"/run/user/1000/vesk/other.sock"};
       },
       ProbeOutcome::Answers, "", false,
       "VESK_TUI_SOCKET=\"/run/user/1000/vesk/s.sock\" does not exist (No such file or directory)",
       "start the server on it (" + std::string(SERVE) +
           "), or point VESK_TUI_SOCKET at the running server's socket (export "
           "VESK_TUI_SOCKET=/run/user/1000/vesk/other.sock)",
       "the fix names the server that runs"},
      {[](FakeEnvironment& e) {
         e.files.erase(SOCKET);
         e.variables["VESK_TUI_JOURNAL"] = "/home/user/my journal's.jsonl";
       },
       ProbeOutcome::Answers, "", false,
       "VESK_TUI_SOCKET=\"/run/user/1000/vesk/s.sock\" does not exist (No such file or directory)",
       "start the server on it (vesk-tui-journal serve --socket /run/user/1000/vesk/s.sock --journal "
       "'/home/user/my journal'\\''s.jsonl')",
       "the journal named, quoted to be pasted"},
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
       "start the server (" + std::string(SERVE) + ")", "a socket left behind"},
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
      // The install names the hook built beside doctor, never a path relative to some folder.
      {[](FakeEnvironment& e) { e.variables["PATH"] = "/usr/local/bin:/bin"; }, ProbeOutcome::Answers, "", true,
       "vesk-tui-hook is not on PATH, so agents cannot start it",
       "install it into a directory on PATH (install -D -m 0755 /home/user/src/vesk/build/tui/bin/vesk-tui-hook "
       "/home/user/.local/bin/vesk-tui-hook), and add /home/user/.local/bin to PATH",
       "the hook's folder not on PATH"},
      {[](FakeEnvironment& e) { e.variables["PATH"] = "/home/user/.local/bin/:/bin"; }, ProbeOutcome::Answers, "", true,
       "vesk-tui-hook is not on PATH, so agents cannot start it",
       "install it into a directory on PATH (install -D -m 0755 /home/user/src/vesk/build/tui/bin/vesk-tui-hook "
       "/home/user/.local/bin/vesk-tui-hook)",
       "~/.local/bin on PATH already"},
      {[](FakeEnvironment& e) { e.variables.erase("PATH"); }, ProbeOutcome::Answers, "", true,
       "vesk-tui-hook is not on PATH, so agents cannot start it",
       "install it into a directory on PATH (install -D -m 0755 /home/user/src/vesk/build/tui/bin/vesk-tui-hook "
       "/home/user/.local/bin/vesk-tui-hook), and add /home/user/.local/bin to PATH",
       "no PATH at all"},
      {[](FakeEnvironment& e) {
         e.program = "/opt/vesk/bin";
         e.add("/opt/vesk/bin/vesk-tui-hook", S_IFREG, 0755);
         e.executable = {"/opt/vesk/bin/vesk-tui-hook"};
       },
       ProbeOutcome::Answers, "", true, "vesk-tui-hook is not on PATH, so agents cannot start it",
       "install it into a directory on PATH (install -D -m 0755 /opt/vesk/bin/vesk-tui-hook "
       "/home/user/.local/bin/vesk-tui-hook), and add /home/user/.local/bin to PATH",
       "an installation keeps the hook beside the program"},
      {[](FakeEnvironment& e) { e.executable.clear(); }, ProbeOutcome::Answers, "", true,
       "vesk-tui-hook is not on PATH, so agents cannot start it",
       "build vesk-tui-hook and install it into a directory on PATH; it is not beside this program (in "
       "/home/user/src/vesk/build/tui/journal) either",
       "a hook this user may not execute, and none to install"},
      {[](FakeEnvironment& e) { e.add(HOOK, S_IFDIR, 0755); }, ProbeOutcome::Answers, "", true,
       "vesk-tui-hook is not on PATH, so agents cannot start it",
       "install it into a directory on PATH (install -D -m 0755 /home/user/src/vesk/build/tui/bin/vesk-tui-hook "
       "/home/user/.local/bin/vesk-tui-hook), and add /home/user/.local/bin to PATH",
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

// With VESK_TUI_SOCKET unset the hooks wired without options reach the local server's default
// socket: doctor checks that one, unless the servers running all listen elsewhere, and the fixes
// name the socket it settled on.
TEST(Doctor, WithTheVariableUnsetNamesTheServerItFindsRunning) {
  static const struct {
    std::vector<std::string> servers;
    std::vector<std::string> probed;
    std::string socket;  // the one the fixes name
    std::vector<std::string> good;
    const char* note;
  } cases[] = {
      {{"/run/user/1000/vesk/journal.sock"},
       {"/run/user/1000/vesk/journal.sock"},
       "/run/user/1000/vesk/journal.sock",
       {"the server on \"/run/user/1000/vesk/journal.sock\" answers", "the hook is /usr/bin/vesk-tui-hook"},
       "the local server runs"},
      {{"/tmp/other/s.sock", "/run/user/1000/vesk/journal.sock"},
       {"/run/user/1000/vesk/journal.sock"},
       "/run/user/1000/vesk/journal.sock",
       {"the server on \"/run/user/1000/vesk/journal.sock\" answers", "the hook is /usr/bin/vesk-tui-hook"},
       "the local server among others"},
      {{"/tmp/other/s.sock", "/tmp/third/s.sock"},
       {},
       "/tmp/other/s.sock",
       {"VESK_TUI_SOCKET is not set, and a server runs on \"/tmp/other/s.sock\"", "the hook is /usr/bin/vesk-tui-hook"},
       "only servers elsewhere: the agents' findings tell whose hooks miss them"},
  };
  for (const auto& c : cases) {
    FakeEnvironment env = healthy();
    env.variables.erase("VESK_TUI_SOCKET");
    env.variables["XDG_RUNTIME_DIR"] = "/run/user/1000";
    env.add("/run/user/1000/vesk", S_IFDIR, 0700);
    env.add("/run/user/1000/vesk/journal.sock", S_IFSOCK, 0600);
    env.servers = c.servers;
    Probes probes;
    const Checkup checkup = probes.check(env);
    EXPECT_TRUE(checkup.findings.empty()) << c.note << ": " << checkup.findings.front().problem;
    EXPECT_EQ(probes.asked, c.probed) << c.note;
    EXPECT_EQ(checkup.socket, c.socket) << c.note;
    EXPECT_EQ(checkup.good, c.good) << c.note;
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
