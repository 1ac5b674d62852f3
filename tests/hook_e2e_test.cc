// Whole-program tests: the built vesk-tui-hook against a scripted peer on a temporary socket.
// Only what is visible from outside is checked: exit status, standard output and error, how
// much of standard input was read, and the bytes the peer received.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/protocol_lines.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/unix_socket.h"

namespace vesk_e2e {
namespace {

using namespace std::chrono_literals;
using vesk_test::Command;
using vesk_test::Finished;
using vesk_test::ID_PLACEHOLDER;
using vesk_test::read_file;
using vesk_test::Reply;
using vesk_test::ScriptedPeer;
using vesk_test::TempDir;

constexpr char USAGE[] = "Usage: vesk-tui-hook <agent> <native-event>\n";
// Far beyond the 4-second deadline plus start-up, yet well short of the 10-second kill.
constexpr double BOUND_SECONDS = 7.0;

const std::string OK_REPLY = vesk_test::ack_line(ID_PLACEHOLDER);

std::string refusal(const std::string& message, const std::string& retryable) {
  return vesk_test::refusal_line(ID_PLACEHOLDER, message, retryable);
}

// The worked example of the claude-code Stop callback and the line it must produce, without
// the identity; the event's identifiers come from the normaliser's documented example.
const std::string EXAMPLE_PAYLOAD = R"({"session_id":"abc","cwd":"/w","message":"done"})";
const std::string EXAMPLE_LINE_AFTER_HEX =
    R"(","operation":"session.journal.append","params":{"event":{"kind":"agent.turn.completed",)"
    R"("manifest_version":1,"payload":{"adapter":{"id":"claude-code","version":1},)"
    R"("format":"vesk.agent-hook.v1","native":{"cwd":"/w","message":"[redacted]","session_id":"abc"},)"
    R"("native_event":"Stop","normalized":{"agent_identity_quality":"session",)"
    R"("agent_node_id":"agentnode_d105183534c702c541dc421f6ff84971","agent_relation":"root",)"
    R"("agent_session_id":"abc","agent_tree_id":"agenttree_4b08c1afb167544ab76ca333a39aea1d",)"
    R"("cwd":"/w","message":"[redacted]"}},"producer_id":"vesk_agent","schema_version":1,)"
    R"("sensitivity":"sensitive","subjects":[{"id":"agenttree_4b08c1afb167544ab76ca333a39aea1d",)"
    R"("kind":"agent_tree"},{"id":"agentnode_d105183534c702c541dc421f6ff84971","kind":"agent_node"}]},)"
    R"("machine":"current","session":"current"},"protocol":"vesk.protocol/2","type":"request"})"
    "\n";
const std::string EXAMPLE_TREE_SUBJECT =
    R"("subjects":[{"id":"agenttree_4b08c1afb167544ab76ca333a39aea1d","kind":"agent_tree"})";

// The 32 hex digits of a request line's id, or "" when the line does not start with a
// well-formed request id followed by the idempotency key with the same digits.
std::string identity_hex(const std::string& line) {
  const std::string head = R"({"id":"request_)";
  if (line.compare(0, head.size(), head) != 0 || line.size() < head.size() + 32) return "";
  const std::string hex = line.substr(head.size(), 32);
  if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return "";
  }
  const std::string key = R"(","idempotency_key":"mutation_)" + hex;
  if (line.compare(head.size() + 32, key.size(), key) != 0) return "";
  return hex;
}

// The JSON text of the event payload's `native` member in a request line.
std::string native_of(const std::string& line) {
  const std::string open = R"("format":"vesk.agent-hook.v1","native":)";
  const std::string close = R"(,"native_event":")";
  const std::size_t from = line.find(open);
  if (from == std::string::npos) return "<no native member>";
  const std::size_t to = line.rfind(close);
  if (to == std::string::npos || to < from + open.size()) return "<no native_event member>";
  return line.substr(from + open.size(), to - from - open.size());
}

std::string describe(const Finished& r) {
  std::ostringstream s;
  s << "exit " << r.exit_status << (r.killed ? " (killed)" : "") << " after " << r.seconds << " s, stdout \"" << r.out
    << "\", stderr \"" << r.err << "\"";
  return s.str();
}

bool is_one_prefixed_line(const std::string& err) {
  return err.rfind("vesk-tui-hook: ", 0) == 0 && err.back() == '\n' &&
         std::count(err.begin(), err.end(), '\n') == 1;
}

class HookE2e : public ::testing::Test {
 protected:
  // Runs the hook with `args` after the program name, `env` as its whole environment and `input`
  // on standard input, and checks the bounds every run must keep.
  Finished run(const std::vector<std::string>& args, std::vector<std::string> env, std::string input,
               Command::Stdin stdin_kind = Command::Stdin::Bytes) {
    Command command{.argv = {vesk_test::hook_program()},
                    .env = std::move(env),
                    .env_kind = Command::Env::Only,
                    .stdin_kind = stdin_kind,
                    .stdin_bytes = std::move(input)};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    Finished r = vesk_test::run(command, 10s);
    EXPECT_FALSE(r.killed) << describe(r);
    EXPECT_LT(r.seconds, BOUND_SECONDS) << describe(r);
    return r;
  }

  TempDir dir_;
};

TEST_F(HookE2e, ArgumentProblemsAreReportedBeforeTheRun) {
  static const struct {
    std::vector<std::string> args;
    const char* err;
    const char* note;
  } cases[] = {
      {{}, "vesk-tui-hook: agent source is required\n", "no arguments"},
      {{"claude-code"}, "vesk-tui-hook: native event is required\n", "one argument"},
      {{"claude-code", "Stop", "say \"hi\"\nnow"}, "vesk-tui-hook: unexpected argument \"say \\\"hi\\\"\\nnow\"\n",
       "third argument in debug form"},
      {{"claude-code", "Stop", "x", "y"}, "vesk-tui-hook: unexpected argument \"x\"\n", "only the first surplus named"},
      {{"", "Stop", "extra"}, "vesk-tui-hook: unexpected argument \"extra\"\n", "surplus before emptiness"},
      {{"claude-code", "Stop", "--Help"}, "vesk-tui-hook: unexpected argument \"--Help\"\n",
       "only exact help flags count"},
      {{"", "Stop"}, "vesk-tui-hook: agent source cannot be empty\n", "empty agent source"},
      {{"", ""}, "vesk-tui-hook: agent source cannot be empty\n", "agent source checked first"},
      {{"claude-code", ""}, "vesk-tui-hook: native event cannot be empty\n", "empty native event"},
  };
  ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
  for (const auto& c : cases) {
    Finished r = run(c.args, {"VESK_TUI_SOCKET=" + peer.socket_path()}, EXAMPLE_PAYLOAD);
    EXPECT_EQ(r.exit_status, 1) << c.note << ": " << describe(r);
    EXPECT_EQ(r.err, c.err) << c.note;
    EXPECT_EQ(r.out, "") << c.note;
    EXPECT_EQ(r.stdin_consumed, 0) << c.note;
  }
  peer.stop();
  EXPECT_EQ(peer.connections(), 0u);
}

TEST_F(HookE2e, HelpAnywherePrintsUsageAndTouchesNothing) {
  static const struct {
    std::vector<std::string> args;
    const char* note;
  } cases[] = {
      {{"--help"}, "long flag alone"},
      {{"-h"}, "short flag alone"},
      {{"--help", "Stop"}, "long flag as the agent name"},
      {{"claude-code", "Stop", "-h"}, "short flag as a surplus third argument"},
      {{"", "", "x", "--help"}, "wins over emptiness and surplus"},
      {{"Not Valid", "-h"}, "wins over what the normaliser would refuse"},
  };
  ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
  for (const auto& c : cases) {
    Finished r = run(c.args, {"VESK_TUI_SOCKET=" + peer.socket_path()}, EXAMPLE_PAYLOAD);
    EXPECT_EQ(r.exit_status, 0) << c.note << ": " << describe(r);
    EXPECT_EQ(r.out, USAGE) << c.note;
    EXPECT_EQ(r.err, "") << c.note;
    EXPECT_EQ(r.stdin_consumed, 0) << c.note << ": standard input must stay unread";
  }
  peer.stop();
  EXPECT_EQ(peer.connections(), 0u);
}

TEST_F(HookE2e, NonUtf8ArgumentIsRefusedBeforeTheRun) {
  ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
  static const struct {
    std::vector<std::string> args;
    bool with_socket;
    const char* note;
  } cases[] = {
      {{"claude-code", "Stop\xff"}, true, "native event with a stray byte"},
      {{"claude\xc3", "Stop"}, true, "agent source with a truncated sequence"},
      {{"claude-code", "Stop\xff"}, false, "refused even where the run would skip"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env;
    if (c.with_socket) env.push_back("VESK_TUI_SOCKET=" + peer.socket_path());
    Finished r = run(c.args, env, EXAMPLE_PAYLOAD);
    EXPECT_EQ(r.exit_status, 1) << c.note << ": " << describe(r);
    EXPECT_TRUE(is_one_prefixed_line(r.err)) << c.note << ": " << describe(r);
    EXPECT_NE(r.err.find("UTF-8"), std::string::npos) << c.note << ": the message should say why: " << r.err;
    EXPECT_EQ(r.out, "") << c.note;
    EXPECT_EQ(r.stdin_consumed, 0) << c.note;
  }
  peer.stop();
  EXPECT_EQ(peer.connections(), 0u);
}

TEST_F(HookE2e, SkippedCallbacksDrainInputAndSendNothing) {
  ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
  const std::string socket = "VESK_TUI_SOCKET=" + peer.socket_path();
  const std::string big(2 * 1024 * 1024, 'x');
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string input;
    off_t consumed;
    const char* note;
  } cases[] = {
      {{"claude-code", "Stop"}, {}, EXAMPLE_PAYLOAD, 48, "socket unset"},
      {{"claude-code", "Stop"}, {"VESK_TUI_SOCKET="}, EXAMPLE_PAYLOAD, 48, "socket empty"},
      {{"Not Valid", "Stop\t"}, {}, EXAMPLE_PAYLOAD, 48, "socket unset: names are not judged"},
      {{"claude-code", "Stop"}, {"VESK_TUI_TERMINAL_ID=bogus"}, EXAMPLE_PAYLOAD, 48,
       "socket unset: terminal id is not judged"},
      {{"claude-code", "Stop"}, {}, big, 1048577, "socket unset: over the limit, reading stops after the limit"},
      {{"claude", "Stop"}, {socket, "GROK_HOOK_EVENT=Stop"}, EXAMPLE_PAYLOAD, 48, "claude under grok"},
      {{"cursor", "stop"}, {socket, "GROK_HOOK_EVENT=1"}, big, 1048577, "cursor under grok, over the limit"},
      {{"claude", "Stop\t"}, {socket, "GROK_HOOK_EVENT=\xff"}, EXAMPLE_PAYLOAD, 48,
       "grok value is raw bytes; the event is not judged"},
  };
  for (const auto& c : cases) {
    Finished r = run(c.args, c.env, c.input);
    EXPECT_EQ(r.exit_status, 0) << c.note << ": " << describe(r);
    EXPECT_EQ(r.out, "") << c.note;
    EXPECT_EQ(r.err, "") << c.note;
    EXPECT_EQ(r.stdin_consumed, c.consumed) << c.note;
  }
  peer.stop();
  EXPECT_EQ(peer.connections(), 0u);
}

TEST_F(HookE2e, GrokVariableOnlySkipsClaudeAndCursor) {
  static const struct {
    const char* agent;
    const char* event;
    std::optional<std::string> grok;
    const char* adapter;
    const char* note;
  } cases[] = {
      {"claude-code", "Stop", "Stop", R"("adapter":{"id":"claude-code","version":1})", "claude-code is not skipped"},
      {"claude", "Stop", "", R"("adapter":{"id":"claude","version":1})", "claude with the variable empty"},
      {"cursor", "stop", "", R"("adapter":{"id":"cursor","version":1})", "cursor with the variable empty"},
      {"claude", "Stop", std::nullopt, R"("adapter":{"id":"claude","version":1})", "claude without the variable"},
      {"codex", "Stop", "1", R"("adapter":{"id":"codex","version":1})", "other agents are not skipped"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
    std::vector<std::string> env = {"VESK_TUI_SOCKET=" + peer.socket_path()};
    if (c.grok) env.push_back("GROK_HOOK_EVENT=" + *c.grok);
    Finished r = run({c.agent, c.event}, env, EXAMPLE_PAYLOAD);
    peer.stop();
    EXPECT_EQ(r.exit_status, 0) << c.note << ": " << describe(r);
    EXPECT_EQ(r.err, "") << c.note;
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u) << c.note;
    EXPECT_NE(requests[0].find(c.adapter), std::string::npos) << c.note << ": " << requests[0];
  }
}

TEST_F(HookE2e, RequestLineHoldsTheEventInKeyOrderWithAFreshIdentity) {
  ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
  const std::vector<std::string> env = {"VESK_TUI_SOCKET=" + peer.socket_path()};
  for (int i = 0; i < 2; ++i) {
    Finished r = run({"claude-code", "Stop"}, env, EXAMPLE_PAYLOAD);
    EXPECT_EQ(r.exit_status, 0) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.stdin_consumed, static_cast<off_t>(EXAMPLE_PAYLOAD.size()));
  }
  peer.stop();
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string first = identity_hex(requests[0]);
  const std::string second = identity_hex(requests[1]);
  ASSERT_NE(first, "") << "request id and idempotency key must share 32 lowercase hex digits: " << requests[0];
  ASSERT_NE(second, "") << requests[1];
  EXPECT_NE(first, second) << "each run draws a new identity";
  // Everything else is fixed: member order, compact form, and the single final line feed.
  EXPECT_EQ(requests[0], R"({"id":"request_)" + first + R"(","idempotency_key":"mutation_)" + first + EXAMPLE_LINE_AFTER_HEX);
  EXPECT_EQ(requests[1], R"({"id":"request_)" + second + R"(","idempotency_key":"mutation_)" + second + EXAMPLE_LINE_AFTER_HEX);
  EXPECT_EQ(peer.connections(), 2u);
}

TEST_F(HookE2e, StandardInputIsDecodedAsJsonOrWrapped) {
  const std::string deep127 = std::string(127, '[') + std::string(127, ']');
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  const std::string wrapped = R"({"data":"[redacted]","encoding":"[redacted]"})";
  const struct {
    std::string input;
    std::string native;
    const char* note;
  } cases[] = {
      {"", "{}", "empty input is an empty object"},
      {" \t{\"cwd\":\"/w\"}\r\n", R"({"cwd":"/w"})", "JSON with whitespace around"},
      {R"({"cwd":"/a","cwd":"/b"})", R"({"cwd":"/b"})", "the last repeated member wins"},
      {"42", "42", "a number is not wrapped"},
      {"18446744073709551615", "18446744073709551615", "the largest integer stays an integer"},
      {"-7", "-7", "a negative integer"},
      {R"(["x",1,null,true])", R"(["[redacted]",1,null,true])", "an array is not wrapped"},
      {R"("text")", R"("[redacted]")", "a JSON string is not wrapped"},
      {deep127, deep127, "127 levels are JSON"},
      {deep128, wrapped, "128 levels are text"},
      {"hello", wrapped, "a bare word is wrapped"},
      {R"({"cwd":"/w"} x)", wrapped, "JSON followed by more text is wrapped"},
      {"a\xff" "b", wrapped, "bytes that are not UTF-8 are wrapped"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
    Finished r = run({"claude-code", "Stop"}, {"VESK_TUI_SOCKET=" + peer.socket_path()}, c.input);
    peer.stop();
    EXPECT_EQ(r.exit_status, 0) << c.note << ": " << describe(r);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u) << c.note;
    EXPECT_EQ(native_of(requests[0]), c.native) << c.note;
  }
}

TEST_F(HookE2e, PayloadLimitIsOneMebibyte) {
  // A JSON object whose last byte is its closing brace: cut anywhere, it would not parse.
  const auto padded = [](std::size_t size) {
    const std::string head = R"({"cwd":"/w","pad":")";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  const struct {
    std::string input;
    int exit_status;
    const char* err;
    off_t consumed;
    const char* note;
  } cases[] = {
      {padded(1048576), 0, "", 1048576, "exactly the limit"},
      {padded(1048577), 1, "vesk-tui-hook: agent hook payload exceeds 1048576 bytes\n", 1048577, "one byte over"},
      {std::string(3 * 1024 * 1024, ' '), 1, "vesk-tui-hook: agent hook payload exceeds 1048576 bytes\n", 1048577,
       "far over: only the first 1048577 bytes are read"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
    Finished r = run({"claude-code", "Stop"}, {"VESK_TUI_SOCKET=" + peer.socket_path()}, c.input);
    peer.stop();
    EXPECT_EQ(r.exit_status, c.exit_status) << c.note << ": " << describe(r);
    EXPECT_EQ(r.err, c.err) << c.note;
    EXPECT_EQ(r.stdin_consumed, c.consumed) << c.note;
    const auto requests = peer.requests();
    if (c.exit_status == 0) {
      ASSERT_EQ(requests.size(), 1u) << c.note;
      EXPECT_EQ(native_of(requests[0]), R"({"cwd":"/w","pad":"[redacted]"})") << c.note;
    } else {
      EXPECT_EQ(peer.connections(), 0u) << c.note;
    }
  }
}

TEST_F(HookE2e, AgentFixturesAroundThePayloadLimit) {
  const std::string fixtures = std::string(VESK_FIXTURES_DIR) + "/agents/cursor/";
  const struct {
    const char* file;
    int exit_status;
    const char* err;
    const char* note;
  } cases[] = {
      {"beforeReadFile.large-1mb.json", 0, "", "just under the limit"},
      {"beforeReadFile.over-limit.json", 1, "vesk-tui-hook: agent hook payload exceeds 1048576 bytes\n",
       "over the limit"},
  };
  for (const auto& c : cases) {
    const std::string input = read_file(fixtures + c.file);
    ASSERT_GT(input.size(), 1000000u) << c.note << ": fixture missing or truncated: " << c.file;
    ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
    Finished r = run({"cursor", "beforeReadFile"}, {"VESK_TUI_SOCKET=" + peer.socket_path()}, input);
    peer.stop();
    EXPECT_EQ(r.exit_status, c.exit_status) << c.note << ": " << describe(r);
    EXPECT_EQ(r.err, c.err) << c.note;
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), c.exit_status == 0 ? 1u : 0u) << c.note;
    if (c.exit_status == 0) {
      EXPECT_NE(identity_hex(requests[0]), "") << c.note;
      EXPECT_NE(requests[0].find(R"(,"native_event":"beforeReadFile","normalized":)"), std::string::npos) << c.note;
    }
  }
}

TEST_F(HookE2e, RequestOverFourMebibytesIsNotSent) {
  // Each empty string (3 bytes with its comma) is redacted to "[redacted]" (13 bytes), so a
  // payload under 1 MiB yields a request line over 4 MiB.
  std::string input = "[\"\"";
  while (input.size() + 4 <= 1048576) input += ",\"\"";
  input += "]";
  ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
  Finished r = run({"claude-code", "Stop"}, {"VESK_TUI_SOCKET=" + peer.socket_path()}, input);
  peer.stop();
  EXPECT_EQ(r.exit_status, 1) << describe(r);
  EXPECT_EQ(r.err, "vesk-tui-hook: agent hook request exceeds the 4 MiB protocol limit\n");
  EXPECT_EQ(peer.connections(), 0u);
}

TEST_F(HookE2e, TerminalIdentityFromEnvironment) {
  static const struct {
    std::optional<std::string> terminal_id;
    int exit_status;
    const char* err;
    const char* first_subject;
    const char* note;
  } cases[] = {
      {"term_0123456789abcdef0123456789abcdef", 0, "",
       R"("subjects":[{"id":"term_0123456789abcdef0123456789abcdef","kind":"terminal"})", "valid: first subject"},
      {std::nullopt, 0, "", EXAMPLE_TREE_SUBJECT.c_str(), "unset"},
      {"", 0, "", EXAMPLE_TREE_SUBJECT.c_str(), "empty is as if unset"},
      {"term_\xff", 0, "", EXAMPLE_TREE_SUBJECT.c_str(), "not UTF-8 is as if unset"},
      {"term_0123456789abcdef0123456789abcdef\n", 1,
       "vesk-tui-hook: invalid TerminalPublicId \"term_0123456789abcdef0123456789abcdef\\n\"\n", nullptr,
       "trailing line feed, shown escaped"},
      {"term_0123456789ABCDEF0123456789abcdef", 1,
       "vesk-tui-hook: invalid TerminalPublicId \"term_0123456789ABCDEF0123456789abcdef\"\n", nullptr,
       "upper-case digits"},
      {" term_0123456789abcdef0123456789abcdef", 1,
       "vesk-tui-hook: invalid TerminalPublicId \" term_0123456789abcdef0123456789abcdef\"\n", nullptr,
       "leading space, not trimmed"},
      {"term_\"x", 1, "vesk-tui-hook: invalid TerminalPublicId \"term_\\\"x\"\n", nullptr, "a quote, escaped"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
    std::vector<std::string> env = {"VESK_TUI_SOCKET=" + peer.socket_path()};
    if (c.terminal_id) env.push_back("VESK_TUI_TERMINAL_ID=" + *c.terminal_id);
    Finished r = run({"claude-code", "Stop"}, env, EXAMPLE_PAYLOAD);
    peer.stop();
    EXPECT_EQ(r.exit_status, c.exit_status) << c.note << ": " << describe(r);
    EXPECT_EQ(r.err, c.err) << c.note;
    const auto requests = peer.requests();
    if (c.first_subject == nullptr) {
      EXPECT_EQ(peer.connections(), 0u) << c.note;
      continue;
    }
    ASSERT_EQ(requests.size(), 1u) << c.note;
    EXPECT_NE(requests[0].find(c.first_subject), std::string::npos) << c.note << ": " << requests[0];
  }
}

TEST_F(HookE2e, NormaliserRejectionsAreReportedWithoutConnecting) {
  const std::string agent_err =
      "vesk-tui-hook: agent source must contain 1 to 64 lowercase ASCII letters, digits, hyphens, or underscores\n";
  const std::string event_err = "vesk-tui-hook: native agent event must contain 1 to 128 non-control UTF-8 bytes\n";
  const std::string bad_terminal = "VESK_TUI_TERMINAL_ID=term_bad";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
    const char* note;
  } cases[] = {
      {{"Claude", "Stop"}, {}, agent_err, "upper-case agent source"},
      {{" ", "Stop"}, {}, agent_err, "a single space passes the command line, not the normaliser"},
      {{std::string(65, 'a'), "Stop"}, {}, agent_err, "65-byte agent source"},
      {{"claude-code", "Stop\t"}, {}, event_err, "control character in the event"},
      {{"claude-code", "   "}, {}, event_err, "event of spaces only"},
      {{"claude-code", std::string(129, 'a')}, {}, event_err, "129-byte event"},
      {{"Claude", "Stop\n"}, {bad_terminal}, agent_err, "agent source judged first"},
      {{"claude-code", "Stop\n"}, {bad_terminal}, event_err, "event judged before the terminal id"},
  };
  ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
  for (const auto& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("VESK_TUI_SOCKET=" + peer.socket_path());
    Finished r = run(c.args, env, EXAMPLE_PAYLOAD);
    EXPECT_EQ(r.exit_status, 1) << c.note << ": " << describe(r);
    EXPECT_EQ(r.err, c.err) << c.note;
    EXPECT_EQ(r.out, "") << c.note;
  }
  peer.stop();
  EXPECT_EQ(peer.connections(), 0u);
}

TEST_F(HookE2e, ServerRepliesDecideExitAndMessage) {
  const std::string envelope = R"(,"protocol":"vesk.protocol/2","type":"response"})"
                               "\n";
  const struct {
    std::vector<Reply> script;
    int exit_status;
    std::string err;  // exact; a row with "vesk-tui-hook: " alone checks only the prefix
    std::size_t requests;
    const char* note;
  } cases[] = {
      {{Reply::line(OK_REPLY)}, 0, "", 1, "acknowledged"},
      {{Reply::line(" \t" R"({"id":"{id}","ok":true,"protocol":"vesk.protocol/2","result":{"seq":7},"type":"response"})"
                    "\n")},
       0, "", 1, "leading whitespace and extra members"},
      {{Reply::line(OK_REPLY + "not json\n{")}, 0, "", 1, "bytes after the first line feed are ignored"},
      {{Reply::byte_by_byte(OK_REPLY)}, 0, "", 1, "response written one byte at a time"},
      {{Reply::line(R"({"id":"{id}","ok":true,"pad":")" + std::string(20000, 'x') + "\"" + envelope)}, 0, "", 1,
       "response larger than the read buffer"},
      {{Reply::line(refusal("journal is sealed", "false"))}, 1, "vesk-tui-hook: journal is sealed\n", 1,
       "final server error"},
      {{Reply::line(R"({"error":{"message":"sealed"},"id":"{id}","ok":false)" + envelope)}, 1,
       "vesk-tui-hook: sealed\n", 1, "retryable missing is final"},
      {{Reply::line(refusal("sealed", "\"true\""))}, 1, "vesk-tui-hook: sealed\n", 1,
       "retryable as a string is final"},
      {{Reply::line(refusal("", "false"))}, 1, "vesk-tui-hook: \n", 1, "an empty message is used unchanged"},
      {{Reply::line(R"({"id":"{id}","ok":false)" + envelope)}, 1, "vesk-tui-hook: journal append failed\n", 1,
       "no error member"},
      {{Reply::line(R"({"error":{"message":7,"retryable":false},"id":"{id}","ok":false)" + envelope)}, 1,
       "vesk-tui-hook: journal append failed\n", 1, "message not a string"},
      {{Reply::line(R"({"id":"{id}","ok":"true")" + envelope)}, 1, "vesk-tui-hook: journal append failed\n", 1,
       "ok as a string is no acknowledgement"},
      {{Reply::line(R"({"id":"{id}","ok":1)" + envelope)}, 1, "vesk-tui-hook: journal append failed\n", 1,
       "ok as a number is no acknowledgement"},
      {{Reply::line(R"({"id":"request_00000000000000000000000000000000","ok":true)" + envelope)}, 1,
       "vesk-tui-hook: journal append returned a mismatched request id\n", 1, "another request's id"},
      {{Reply::line(R"({"ok":true)" + envelope)}, 1, "vesk-tui-hook: journal append returned a mismatched request id\n",
       1, "id missing"},
      {{Reply::line(R"({"id":"{id}","ok":true,"protocol":"vesk.protocol/1","type":"response"})"
                    "\n")},
       1, "vesk-tui-hook: journal append returned an invalid response envelope\n", 1, "other protocol"},
      {{Reply::line(R"({"id":"{id}","ok":true,"protocol":"vesk.protocol/2","type":"request"})"
                    "\n")},
       1, "vesk-tui-hook: journal append returned an invalid response envelope\n", 1, "type not response"},
      {{Reply::line(R"({"id":"nope","ok":true,"protocol":"vesk.protocol/2"})"
                    "\n")},
       1, "vesk-tui-hook: journal append returned an invalid response envelope\n", 1, "envelope judged before id"},
      {{Reply::line("[]\n")}, 1, "vesk-tui-hook: journal append returned an invalid response envelope\n", 1,
       "not an object"},
      {{Reply::line("hello\n")}, 1, "vesk-tui-hook: ", 1, "not JSON is final"},
      {{Reply::close(), Reply::line(OK_REPLY)}, 0, "", 2, "closed without answer, then acknowledged"},
      {{Reply::line(R"({"id":"{id}")"), Reply::line(OK_REPLY)}, 0, "", 2, "closed mid-line, then acknowledged"},
      {{Reply::line(refusal("busy", "true")), Reply::line(refusal("busy", "true")), Reply::line(refusal("busy", "true")),
        Reply::line(OK_REPLY)},
       0, "", 4, "three retryable refusals, then acknowledged"},
      {{Reply::line(R"({"error":{"message":5,"retryable":true},"id":"{id}","ok":false)" + envelope), Reply::line(OK_REPLY)},
       0, "", 2, "retryable honoured without a string message"},
      {{Reply::line(refusal("busy", "true")), Reply::line(refusal("sealed", "false"))}, 1, "vesk-tui-hook: sealed\n", 2,
       "a final error after a retry is reported unwrapped"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(dir_, c.script);
    Finished r = run({"claude-code", "Stop"}, {"VESK_TUI_SOCKET=" + peer.socket_path()}, EXAMPLE_PAYLOAD);
    peer.stop();
    EXPECT_EQ(r.exit_status, c.exit_status) << c.note << ": " << describe(r);
    EXPECT_EQ(r.out, "") << c.note;
    if (c.err == "vesk-tui-hook: ") {
      EXPECT_TRUE(is_one_prefixed_line(r.err)) << c.note << ": " << describe(r);
    } else {
      EXPECT_EQ(r.err, c.err) << c.note;
    }
    EXPECT_EQ(peer.connections(), c.requests) << c.note;
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), c.requests) << c.note;
    EXPECT_NE(identity_hex(requests[0]), "") << c.note;
    EXPECT_TRUE(peer.all_requests_identical()) << c.note << ": every attempt must send the same line";
  }
}

TEST_F(HookE2e, ServerMessageStaysOneLineWithControlCharactersEscaped) {
  // `message` is JSON string content as the peer writes it; `err` is the hook's whole stderr.
  const struct {
    std::string message;
    std::string err;
    const char* note;
  } cases[] = {
      {R"(journal\nsealed \u001b[31mnow\u001b[0m)", "vesk-tui-hook: journal\\nsealed \\u{1b}[31mnow\\u{1b}[0m\n",
       "a line feed and an escape sequence"},
      {R"(tab\there\r\u0000 \u202eevil \u0007)", "vesk-tui-hook: tab\\there\\r\\0 \\u{202e}evil \\u{7}\n",
       "tab, carriage return, NUL, a direction override and a bell"},
      {R"(back\\slash \"quoted\" caf\u00e9 \u65e5\u672c)", "vesk-tui-hook: back\\slash \"quoted\" caf\u00e9 \u65e5\u672c\n",
       "backslash, quotes and printable text stand unchanged"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(dir_, {Reply::line(refusal(c.message, "false"))});
    Finished r = run({"claude-code", "Stop"}, {"VESK_TUI_SOCKET=" + peer.socket_path()}, EXAMPLE_PAYLOAD);
    peer.stop();
    EXPECT_EQ(r.exit_status, 1) << c.note << ": " << describe(r);
    EXPECT_EQ(r.err, c.err) << c.note;
    EXPECT_TRUE(is_one_prefixed_line(r.err)) << c.note;
  }
}

TEST_F(HookE2e, ResponseLineLimitIsSixteenMebibytes) {
  constexpr std::size_t LIMIT = 16777216;
  // The peer puts a 40-character request id where "{id}" (4 characters) stands.
  const std::string at_limit = vesk_test::padded_ack_line(ID_PLACEHOLDER, LIMIT - 36);
  const struct {
    Reply reply;
    int exit_status;
    const char* err;
    const char* note;
  } cases[] = {
      {Reply::line(at_limit), 0, "", "exactly 16 MiB with its line feed"},
      // The connection stays open: the hook must give up on the length alone.
      {Reply::send_then_hold(std::string(LIMIT + 1, ' ')), 1, "vesk-tui-hook: journal append response exceeds 16 MiB\n",
       "one byte over, before any line feed"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(dir_, {c.reply});
    Finished r = run({"claude-code", "Stop"}, {"VESK_TUI_SOCKET=" + peer.socket_path()}, EXAMPLE_PAYLOAD);
    peer.stop();
    EXPECT_EQ(r.exit_status, c.exit_status) << c.note << ": " << describe(r).substr(0, 300);
    EXPECT_EQ(r.err, c.err) << c.note;
    EXPECT_EQ(peer.connections(), 1u) << c.note << ": the outcome is final";
  }
}

TEST_F(HookE2e, ConnectFailuresAreFinal) {
  // A socket file with nobody listening: bound, then closed without listen.
  const std::string refused = dir_.file("refused.sock");
  const auto stale = vesk_test::leave_stale_socket(refused);
  ASSERT_TRUE(stale) << stale.error().chain();
  const std::string missing = dir_.file("missing.sock");
  const std::string missing_raw = dir_.file("s\xff.sock");
  const std::string too_long = dir_.file(std::string(150, 'l'));
  const struct {
    std::string socket;
    std::string err;
    bool prefix_only;
    const char* note;
  } cases[] = {
      {missing, "vesk-tui-hook: connect to " + missing + ": No such file or directory\n", false, "no socket file"},
      {refused, "vesk-tui-hook: connect to " + refused + ": Connection refused\n", false, "nobody listening"},
      {missing_raw, "vesk-tui-hook: connect to " + dir_.file("s\xEF\xBF\xBD.sock") + ": No such file or directory\n",
       false, "a path that is not UTF-8 is shown with U+FFFD"},
      {too_long, "vesk-tui-hook: connect to " + too_long + ": ", true, "a path too long for a socket address"},
  };
  for (const auto& c : cases) {
    Finished r = run({"claude-code", "Stop"}, {"VESK_TUI_SOCKET=" + c.socket}, EXAMPLE_PAYLOAD);
    EXPECT_EQ(r.exit_status, 1) << c.note << ": " << describe(r);
    if (c.prefix_only) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.note << ": " << describe(r);
      EXPECT_TRUE(is_one_prefixed_line(r.err)) << c.note;
    } else {
      EXPECT_EQ(r.err, c.err) << c.note;
    }
  }
}

TEST_F(HookE2e, NonUtf8SocketPathIsUsedUnchanged) {
  ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)}, "s\xff\xfe.sock");
  Finished r = run({"claude-code", "Stop"}, {"VESK_TUI_SOCKET=" + peer.socket_path()}, EXAMPLE_PAYLOAD);
  peer.stop();
  EXPECT_EQ(r.exit_status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_NE(identity_hex(peer.requests()[0]), "");
}

TEST_F(HookE2e, StandardInputReadFailureIsReported) {
  ScriptedPeer peer(dir_, {Reply::line(OK_REPLY)});
  const struct {
    std::vector<std::string> env;
    const char* note;
  } cases[] = {
      {{"VESK_TUI_SOCKET=" + peer.socket_path()}, "reading the payload"},
      {{}, "draining on the skip path"},
  };
  for (const auto& c : cases) {
    // read() of a directory fails with EISDIR.
    Finished r = run({"claude-code", "Stop"}, c.env, "", Command::Stdin::Directory);
    EXPECT_EQ(r.exit_status, 1) << c.note << ": " << describe(r);
    EXPECT_TRUE(is_one_prefixed_line(r.err)) << c.note << ": " << describe(r);
  }
  peer.stop();
  EXPECT_EQ(peer.connections(), 0u);
}

// The slow cases: each waits out the whole 4-second deadline. An attempt cut short by the
// deadline (its receive timeout expiring included) does not displace what the server last said.
TEST_F(HookE2e, UnacknowledgedAppendGivesUpAfterTheDeadline) {
  const std::string prefix = "vesk-tui-hook: journal append was not acknowledged within 4000 ms: ";
  const std::string read_timed_out = prefix + "Resource temporarily unavailable\n";
  const struct {
    std::vector<Reply> script;
    std::string cause;
    bool retried;
    const char* note;
  } cases[] = {
      {{Reply::line(refusal("first refusal", "true")), Reply::line(refusal("journal is busy", "true"))},
       prefix + "journal is busy\n", true, "always retryable: the last server message is the cause"},
      {{Reply::line(refusal("journal is busy", "true")), Reply::close()},
       prefix + "journal append closed without a complete response\n", true, "always closed without answer"},
      {{Reply::hold()}, read_timed_out, false, "never answers: the expired receive timeout is the cause"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(dir_, c.script);
    Finished r = run({"claude-code", "Stop"}, {"VESK_TUI_SOCKET=" + peer.socket_path()}, EXAMPLE_PAYLOAD);
    peer.stop();
    EXPECT_EQ(r.exit_status, 1) << c.note << ": " << describe(r);
    EXPECT_EQ(r.err, c.cause) << c.note << ": " << describe(r);
    const auto requests = peer.requests();
    ASSERT_GE(requests.size(), c.retried ? 3u : 1u) << c.note;
    EXPECT_NE(identity_hex(requests[0]), "") << c.note;
    EXPECT_TRUE(peer.all_requests_identical()) << c.note << ": retries must resend the identical line";
  }
}

TEST_F(HookE2e, BlockedConnectTimesOutAtTheDeadline) {
  // A listener with a backlog of 0 that never accepts: once one connection waits in its queue,
  // the next connect blocks.
  const std::string path = dir_.file("full.sock");
  auto listener = vesk_test::listen_unix(path, 0);
  ASSERT_TRUE(listener) << listener.error().chain();
  auto filler = vesk_test::connect_unix(path, SOCK_NONBLOCK);
  ASSERT_TRUE(filler) << filler.error().chain();
  const auto probe = vesk_test::connect_unix(path, SOCK_NONBLOCK);
  const bool queue_full = !probe && probe.error().os_error() == EAGAIN;

  Finished r = run({"claude-code", "Stop"}, {"VESK_TUI_SOCKET=" + path}, EXAMPLE_PAYLOAD);
  filler->reset();
  listener->reset();
  ASSERT_TRUE(queue_full) << "the accept queue could not be filled; the case proves nothing here";
  EXPECT_EQ(r.exit_status, 1) << describe(r);
  EXPECT_EQ(r.err, "vesk-tui-hook: journal append was not acknowledged within 4000 ms: connect to " + path +
                       " timed out\n");
}

}  // namespace
}  // namespace vesk_e2e
