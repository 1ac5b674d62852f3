// vesk-tui-hook run as agents run it, against the journal server in each of its fault modes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/client.h"
#include "tests/support/files.h"
#include "tests/support/json_literal.h"
#include "tests/support/pipe.h"
#include "tests/support/programs.h"
#include "tests/support/server_process.h"

namespace {

using namespace std::chrono_literals;
using vesk_test::read_file;
using vesk_test::read_lines;
using vesk_test::run_hook;
using vesk_test::ServerProcess;
using vesk_test::TempDir;
using vesk_test::text_at;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(HookAgainstServer, EachServerFaultEndsAsTheHookMustReportIt) {
  const std::string payload = read_file(std::string(VESK_FIXTURES_DIR) + "/agents/claude-code/Stop.json");
  ASSERT_FALSE(payload.empty());
  const std::string timed_out = "vesk-tui-hook: journal append was not acknowledged within 4000 ms: ";
  const struct {
    std::vector<std::string> options;
    int exit_status;
    std::string stderr_line;  // exact, or only the start of the one line when it ends without a line feed
    std::size_t journal_lines;
    std::string note;
  } cases[] = {
      {{}, 0, "", 1, "a well-behaved server"},
      {{"--misbehave", "byte-by-byte"}, 0, "", 1, "the acknowledgement in one-byte writes"},
      {{"--misbehave", "final-error"}, 1, "vesk-tui-hook: journal server refused the append for a test (final)\n", 0,
       "a final error"},
      {{"--misbehave", "wrong-id"}, 1, "vesk-tui-hook: journal append returned a mismatched request id\n", 1,
       "an acknowledgement for another request"},
      {{"--misbehave", "oversized-response"}, 1, "vesk-tui-hook: journal append response exceeds 16 MiB\n", 1,
       "a response line over 16 MiB"},
      {{"--misbehave", "not-json"}, 1, "vesk-tui-hook: ", 0, "a response that is not JSON"},
      {{"--misbehave", "retryable-error"}, 1,
       timed_out + "journal server refused the append for a test (retryable)\n", 0,
       "retryable errors until the deadline"},
      {{"--misbehave", "close"}, 1, timed_out + "journal append closed without a complete response\n", 0,
       "closes without an answer"},
      {{"--misbehave", "silent"}, 1, timed_out + "Resource temporarily unavailable\n", 0, "never answers"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ServerProcess server(dir, c.options);
    ASSERT_TRUE(server.ready()) << c.note << ": " << server.err();
    auto hook = run_hook("claude-code", "Stop", payload, server.socket(), 15s);
    EXPECT_EQ(hook.exit_status, c.exit_status) << c.note << ": " << hook.err;
    bool matched = hook.err == c.stderr_line;
    if (!c.stderr_line.empty() && c.stderr_line.back() != '\n')
      matched = hook.err.rfind(c.stderr_line, 0) == 0 && count(hook.err, "\n") == 1 && hook.err.back() == '\n';
    EXPECT_TRUE(matched) << c.note << ": stderr was \"" << hook.err << "\"";
    EXPECT_EQ(hook.out, "") << c.note;
    EXPECT_EQ(server.stop(SIGTERM), 0) << c.note;
    auto lines = read_lines(server.journal());
    ASSERT_EQ(lines.size(), c.journal_lines) << c.note;
    if (!lines.empty()) {
      auto record = vesk_test::json(lines[0]);
      EXPECT_EQ(text_at(record.root(), {"event", "kind"}), "agent.turn.completed") << c.note;
      EXPECT_EQ(text_at(record.root(), {"event", "payload", "native_event"}), "Stop") << c.note;
    }
    if (!c.options.empty() && c.options[1] == "retryable-error") {
      EXPECT_GT(count(server.err(), "injected a retryable error"), 1u) << "the hook retries until its deadline";
    }
  }
}

TEST(HookAgainstServer, RetriesSendTheSameRequestUntilAcknowledged) {
  const std::string payload = read_file(std::string(VESK_FIXTURES_DIR) + "/agents/claude-code/Stop.json");
  TempDir dir;
  ServerProcess server(dir, {"--fail-first", "3"});
  ASSERT_TRUE(server.ready());
  auto hook = run_hook("claude-code", "Stop", payload, server.socket(), 15s);
  ASSERT_EQ(hook.exit_status, 0) << hook.err;
  ASSERT_EQ(server.stop(SIGTERM), 0);
  auto lines = read_lines(server.journal());
  ASSERT_EQ(lines.size(), 1u);
  auto record = vesk_test::json(lines[0]);
  const std::string id = text_at(record.root(), {"request_id"});
  EXPECT_EQ(count(server.err(), "injected a retryable error for request \"" + id + "\""), 3u) << server.err();
}

TEST(HookAgainstServer, PayloadsAsDeepAsTheHookAcceptsAreRecordedAndReloaded) {
  for (int depth : {124, 127}) {
    // The payload object is the first level.
    const std::string deep = std::string(depth - 1, '[') + std::string(depth - 1, ']');
    const std::string payload = R"({"session_id":"abc","cwd":"/w","deep":)" + deep + "}";
    TempDir dir;
    {
      ServerProcess server(dir);
      ASSERT_TRUE(server.ready()) << server.err();
      auto hook = run_hook("claude-code", "Stop", payload, server.socket(), 15s);
      EXPECT_EQ(hook.exit_status, 0) << depth << " levels: " << hook.err;
      EXPECT_EQ(server.stop(SIGTERM), 0) << depth;
    }
    auto lines = read_lines(dir.file("journal.jsonl"));
    ASSERT_EQ(lines.size(), 1u) << depth << " levels";
    EXPECT_NE(lines[0].find(R"("native":{"cwd":"/w","deep":)" + deep + R"(,"session_id":"abc"})"), std::string::npos)
        << depth << " levels kept whole";
    ServerProcess restarted(dir);
    EXPECT_TRUE(restarted.ready()) << depth << " levels: the journal reads back: " << restarted.err();
  }
}

TEST(HookAgainstServer, IdleConnectionsAtTheCapDoNotLockAHookOut) {
  const std::string payload = read_file(std::string(VESK_FIXTURES_DIR) + "/agents/claude-code/Stop.json");
  TempDir dir;
  // Far beyond the hook's 4-second deadline: an acknowledgement cannot come from a read timeout.
  ServerProcess server(dir, {"--read-timeout-ms", "60000"});
  ASSERT_TRUE(server.ready()) << server.err();
  std::vector<std::unique_ptr<vesk_test::Client>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<vesk_test::Client>(server.socket()));
    ASSERT_TRUE(idle.back()->connected()) << "idle connection " << i;
  }
  auto hook = run_hook("claude-code", "Stop", payload, server.socket(), 15s);
  EXPECT_EQ(hook.exit_status, 0) << hook.err;
  EXPECT_EQ(hook.err, "");
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(read_lines(server.journal()).size(), 1u);
}

// A connection that drips a byte every 100 ms is never silent for 200 ms, yet never ends its line:
// at the cap the oldest such connection makes room all the same, so slow clients lock no hook out.
TEST(HookAgainstServer, ConnectionsDrippingBytesAtTheCapDoNotLockHooksOut) {
  const std::string payload = read_file(std::string(VESK_FIXTURES_DIR) + "/agents/claude-code/Stop.json");
  TempDir dir;
  ServerProcess server(dir, {"--read-timeout-ms", "60000"});
  ASSERT_TRUE(server.ready()) << server.err();
  std::vector<std::unique_ptr<vesk_test::Client>> drips;
  for (int i = 0; i < 300; ++i) {
    drips.push_back(std::make_unique<vesk_test::Client>(server.socket()));
    ASSERT_TRUE(drips.back()->connected()) << "dripping connection " << i;
  }
  std::atomic<bool> done{false};
  std::thread dripper([&] {
    while (!done) {
      for (auto& drip : drips) drip->send("{");
      std::this_thread::sleep_for(100ms);
    }
  });
  constexpr int hooks = 6;
  for (int i = 0; i < hooks; ++i) {
    auto hook = run_hook("claude-code", "Stop", payload, server.socket(), 15s);
    EXPECT_EQ(hook.exit_status, 0) << "hook " << i << ": " << hook.err;
  }
  done = true;
  dripper.join();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_EQ(read_lines(server.journal()).size(), static_cast<std::size_t>(hooks));
}

// Another user who makes the default socket's folder first (no XDG_RUNTIME_DIR: ssh, su) and
// serves there would receive every folder, session and tool name the hook sends. The hook asks
// the kernel who the server is before writing a byte, and fails at once; doctor says the same.
TEST(HookAgainstServer, AServerOfAnotherUsersIsSentNothing) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root, to run a server as another user";
  const std::string payload = read_file(std::string(VESK_FIXTURES_DIR) + "/agents/claude-code/Stop.json");
  TempDir top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0711), 0);
  const std::string theirs = top.file("theirs");
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  // Their own copy of the program: the build's folder need not be open to them.
  const std::string program = theirs + "/vesk-tui-journal";
  std::ofstream(program, std::ios::binary) << read_file(vesk_test::journal_program());
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);
  const std::string socket = theirs + "/journal.sock", journal = theirs + "/journal.jsonl";
  vesk_test::Command command;
  command.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                  program,            "serve",         "--socket",        socket, "--journal", journal};
  vesk_test::ChildProcess server(command);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server.err().find("listening") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_NE(server.err().find("listening"), std::string::npos) << server.err();

  auto hook = run_hook("claude-code", "Stop", payload, socket, 15s);
  EXPECT_EQ(hook.exit_status, 1);
  EXPECT_EQ(hook.err, "vesk-tui-hook: connect to " + socket +
                          ": the socket is served by user nobody (uid 65534), not by you or root; nothing was "
                          "sent to it\n");
  auto doctor = vesk_test::run_journal({"doctor"}, {"VESK_TUI_SOCKET=" + socket});
  EXPECT_NE(doctor.out.find("the socket \"" + socket + "\" is served by user nobody (uid 65534), not by you or root: "
                                                         "hooks send it nothing"),
            std::string::npos)
      << doctor.out << doctor.err;
  EXPECT_EQ(server.stop(SIGTERM), 0) << server.err();
  EXPECT_EQ(read_file(journal), "") << "the server recorded nothing, not even doctor's probe";
  EXPECT_EQ(server.err().find("refused request"), std::string::npos) << "no request reached it: " << server.err();
}

TEST(HookAgainstServer, BlockedStandardOutputHoldsUpNoAcknowledgementNorTheStop) {
  const std::string payload = read_file(std::string(VESK_FIXTURES_DIR) + "/agents/claude-code/Stop.json");
  // A pipe whose write end takes no byte more; the server gets it as an ordinary blocking pipe.
  vesk_test::Pipe out;
  ASSERT_TRUE(out.valid());
  out.fill();
  TempDir dir;
  ServerProcess server(dir, {}, true, out.write_end.get());
  ASSERT_TRUE(server.ready()) << server.err();
  constexpr int hooks = 5;
  for (int i = 0; i < hooks; ++i) {
    auto hook = run_hook("claude-code", "Stop", payload, server.socket(), 15s);
    EXPECT_EQ(hook.exit_status, 0) << "hook " << i << ": " << hook.err;
  }
  EXPECT_EQ(server.stop(SIGTERM), 0) << "SIGTERM stops the server although nobody reads its output\n" << server.err();
  EXPECT_EQ(read_lines(server.journal()).size(), static_cast<std::size_t>(hooks));
  EXPECT_NE(server.err().find("dropped 5 event lines: standard output was blocked\n"), std::string::npos)
      << server.err();
  EXPECT_NE(server.err().find("stopped\n"), std::string::npos) << server.err();
}

}  // namespace
