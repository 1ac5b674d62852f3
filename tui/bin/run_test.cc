/*
 * Checks payload decoding and request writing directly, and whole hook runs through scripted
 * fakes. Most tests are tables: each row sets up a new FakeHost, run_with plays the run against a
 * fake peer, and the row's note names the case when an expectation fails. Two counters show how
 * far a run got: the host's consumed bytes tell how much input was read, and the number of
 * connections tells whether the exchange was reached. The fake random bytes are predictable, which
 * lets the peer's acknowledgement be written in advance.
 */
#include "tui/bin/run.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/json_literal.h"
#include "tests/support/protocol_lines.h"
#include "tui-core/json/json_writer.h"
#include "tui/bin/fake_exchange_env.h"
#include "tui/bin/fake_host.h"

namespace vesk_tui_hook {
namespace {

using testing::FakeExchangeEnv;
using testing::FakeHost;
using testing::FakeStream;
using vesk_tui_core::JsonDocument;
using vesk_tui_core::to_compact;

// The ids a FakeHost gives with random bytes counting up from 0.
constexpr char REQUEST_ID[] = "request_000102030405060708090a0b0c0d0e0f";
constexpr char IDEMPOTENCY_KEY[] = "mutation_000102030405060708090a0b0c0d0e0f";
constexpr char STOP_PAYLOAD[] = R"({"hook_event_name":"Stop","session_id":"s-1"})";

// A hook run against a peer that acknowledges REQUEST_ID and records what it was sent.
struct RunResult {
  vesk_tui_core::Status status;
  int connects;
  // Everything written to the fake streams; stays empty when the run ends before connecting.
  std::string sent;
};

// The host stays with the caller, who can inspect `consumed` afterwards. Leave its random_start at
// 0, or the run's request id will differ from the acknowledged one.
RunResult run_with(FakeHost& host, const Args& args = {"claude-code", "Stop"}) {
  // The run destroys its stream, so the record of what was written is held separately and outlives
  // it.
  auto shared = std::make_shared<FakeStream::Shared>();
  FakeExchangeEnv env;
  // The script holds a factory because FakeExchangeEnv copies its entries and repeats the last
  // one: a further connect gets a new stream with its own unread acknowledgement.
  env.script.push_back(std::function<std::unique_ptr<FakeStream>()>([shared] {
    auto stream = std::make_unique<FakeStream>(shared);
    stream->reads.push_back(vesk_test::ack_line(REQUEST_ID));
    return stream;
  }));
  auto status = run(args, host, env);
  return {std::move(status), env.connects, shared->written};
}

TEST(DecodeHookPayload, FirstRuleThatAppliesDecides) {
  // 128 nested arrays are one level too many for the parser, so this well-formed JSON is expected
  // back as text.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const struct {
    std::string input;
    std::string decoded;
    const char* note;
  } cases[] = {
      {"", "{}", "no bytes: empty object"},
      {" {\"b\":1,\"a\":[true]}\n", R"({"a":[true],"b":1})", "a JSON object"},
      {"[1,\"x\"]", R"([1,"x"])", "an array stays an array"},
      {"\"text\"", R"("text")", "a JSON string"},
      {"12", "12", "a number"},
      {"null", "null", "null"},
      {"{\"a\":1,\"a\":2}", R"({"a":2})", "last repeated member wins"},
      {"hello", R"({"data":"hello","encoding":"utf8"})", "a bare word"},
      {" {} x\n", R"({"data":" {} x\n","encoding":"utf8"})", "JSON followed by more text, whitespace kept"},
      {"\xEF\xBB\xBF{}", "{\"data\":\"\xEF\xBB\xBF{}\",\"encoding\":\"utf8\"}", "a byte-order mark makes it text"},
      {deep, "{\"data\":\"" + deep + "\",\"encoding\":\"utf8\"}", "128 levels is text"},
      {"a\xff" "b", R"({"data":"Yf9i","encoding":"base64"})", "not UTF-8: base64 of every byte"},
      {std::string("{}\0", 3), R"({"data":"{}\u0000","encoding":"utf8"})", "a NUL byte after JSON is text"},
  };
  // In the base64 row the bytes 61 ff 62 split into the six-bit values 24, 31, 61 and 34, which
  // are the letters Yf9i. The object row also shows that members are written in sorted order,
  // whatever their input order.
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact(decode_hook_payload(JsonDocument(c.input)).root()), c.decoded) << c.note;
  }
  // The other side of the depth limit: at 127 levels the input is still parsed, so the root is the
  // array and not a wrapper object.
  EXPECT_TRUE(decode_hook_payload(JsonDocument(std::string(127, '[') + std::string(127, ']'))).root().is_array());
}

TEST(JournalAppendRequest, IsOneCompactLineWithMembersInByteOrder) {
  HookIdentity identity{"request_0123456789abcdef0123456789abcdef", "mutation_0123456789abcdef0123456789abcdef"};
  std::string line;
  // The line feed inside `note` must come out escaped; a raw one would split the request, since a
  // line feed ends it.
  write_journal_append_request(identity, vesk_test::json(R"({"kind":"agent.turn.completed","note":"a\nb"})"), line);
  EXPECT_EQ(line,
            R"({"id":"request_0123456789abcdef0123456789abcdef",)"
            R"("idempotency_key":"mutation_0123456789abcdef0123456789abcdef",)"
            R"("operation":"session.journal.append",)"
            R"("params":{"event":{"kind":"agent.turn.completed","note":"a\nb"},"machine":"current","session":"current"},)"
            R"("protocol":"vesk.protocol/2","type":"request"})"
            "\n");
}

TEST(Run, SkipRulesReadTheWholeInputAndConnectNowhere) {
  // Too long to be recorded, yet a skipped run must succeed with it. Of these 1048676 bytes it
  // reads 1048577 and leaves 99.
  const std::string over(MAX_HOOK_PAYLOAD_BYTES + 100, 'x');
  static const struct {
    Args args;
    std::map<std::string, std::string> variables;
    bool skipped;
    const char* note;
  } cases[] = {
      {{"claude-code", "Stop"}, {}, true, "socket unset"},
      {{"claude-code", "Stop"}, {{"VESK_TUI_SOCKET", ""}}, true, "socket empty"},
      {{"claude", "Stop"}, {{"VESK_TUI_SOCKET", "/s"}, {"GROK_HOOK_EVENT", "Stop"}}, true, "claude under grok"},
      {{"cursor", "stop"}, {{"VESK_TUI_SOCKET", "/s"}, {"GROK_HOOK_EVENT", "1"}}, true, "cursor under grok"},
      {{"Not Valid", "Stop\t"}, {}, true, "names are not judged before the skip"},
      {{"claude", "Stop"}, {{"VESK_TUI_SOCKET", "/s"}, {"GROK_HOOK_EVENT", ""}}, false, "an empty grok value"},
      {{"codex", "Stop"}, {{"VESK_TUI_SOCKET", "/s"}, {"GROK_HOOK_EVENT", "Stop"}}, false,
       "grok skips only claude and cursor"},
  };
  for (const auto& c : cases) {
    for (const std::string& input : {std::string(STOP_PAYLOAD), over}) {
      // A new host for each run, because `consumed` carries over and a second run would start
      // where the first one stopped.
      FakeHost host;
      host.variables = c.variables;
      host.input = input;
      RunResult r = run_with(host, c.args);
      if (!c.skipped) {
        // A run that is not skipped fails on the oversized input; PayloadLimitIsOneMebibyteOfInput
        // covers that.
        if (input.size() > MAX_HOOK_PAYLOAD_BYTES) continue;
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // called on a successful status.
        EXPECT_TRUE(r.status) << c.note << ": " << r.status.error().chain();
        EXPECT_EQ(r.connects, 1) << c.note;
        continue;
      }
      EXPECT_TRUE(r.status) << c.note;
      EXPECT_EQ(r.connects, 0) << c.note;
      // Reading stops one byte past the limit, as when the payload is recorded.
      EXPECT_EQ(host.consumed, std::min(input.size(), MAX_HOOK_PAYLOAD_BYTES + 1)) << c.note;
    }
  }
}

TEST(Run, PayloadLimitIsOneMebibyteOfInput) {
  // A JSON string of exactly `size` bytes of input.
  const auto payload_of = [](std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; };
  static const struct {
    std::size_t size;
    const char* error;  // null: recorded
    const char* note;
  } cases[] = {
      {MAX_HOOK_PAYLOAD_BYTES, nullptr, "exactly the limit"},
      {MAX_HOOK_PAYLOAD_BYTES + 1, "agent hook payload exceeds 1048576 bytes", "one byte over"},
      {3 * MAX_HOOK_PAYLOAD_BYTES, "agent hook payload exceeds 1048576 bytes", "far over"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.variables = {{"VESK_TUI_SOCKET", "/s"}};
    // The two quotes count towards the size: 1048576 bytes are 1048574 letters. A size below 2
    // would wrap around in the subtraction.
    host.input = payload_of(c.size);
    RunResult r = run_with(host);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.status) << c.note << ": " << r.status.error().chain();
      EXPECT_EQ(r.connects, 1) << c.note;
    } else {
      ASSERT_FALSE(r.status) << c.note;
      EXPECT_EQ(r.status.error().chain(), c.error) << c.note;
      EXPECT_EQ(r.connects, 0) << c.note;
      // Even with 3 MiB waiting, reading stops at the one byte that proves the payload too long.
      EXPECT_EQ(host.consumed, MAX_HOOK_PAYLOAD_BYTES + 1) << c.note;
    }
  }
}

TEST(Run, IdentityComesFromSixteenRandomBytes) {
  FakeHost host;
  host.variables = {{"VESK_TUI_SOCKET", "/s"}};
  host.input = STOP_PAYLOAD;
  RunResult r = run_with(host);
  // Must stop the test on failure: with nothing sent, the parsing and back() below would have no
  // line to work on.
  ASSERT_TRUE(r.status) << r.status.error().chain();
  const JsonDocument sent = vesk_test::json(r.sent);
  EXPECT_EQ(vesk_test::text_at(sent.root(), {"id"}), REQUEST_ID);
  EXPECT_EQ(vesk_test::text_at(sent.root(), {"idempotency_key"}), IDEMPOTENCY_KEY);
  EXPECT_EQ(r.sent.back(), '\n');
  // The first line feed is also the last byte, so the request is exactly one line.
  EXPECT_EQ(r.sent.find('\n'), r.sent.size() - 1);
}

TEST(Run, HostFailuresEndTheRunWithTheirCause) {
  static const struct {
    int read_error;
    int random_error;
    const char* error;
    const char* note;
  } cases[] = {
      {EIO, 0, "Input/output error", "standard input cannot be read"},
      {0, ENOSYS, "allocate hook identity: Function not implemented", "no random source"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.variables = {{"VESK_TUI_SOCKET", "/s"}};
    host.input = STOP_PAYLOAD;
    // Each row sets one error only. A read error would end the run before random bytes are asked
    // for and hide the other failure.
    host.read_error = c.read_error;
    host.random_error = c.random_error;
    RunResult r = run_with(host);
    ASSERT_FALSE(r.status) << c.note;
    // The read error is passed on as it is, while the random source's error gains the prefix added
    // in allocate_hook_identity.
    EXPECT_EQ(r.status.error().chain(), c.error) << c.note;
    EXPECT_EQ(r.connects, 0) << c.note;
  }
}

TEST(Run, TerminalIdIsDroppedWhenEmptyOrNotTextAndJudgedOtherwise) {
  static const struct {
    const char* terminal_id;
    const char* error;  // null: recorded
    bool subject;       // a terminal subject in the event
    const char* note;
  } cases[] = {
      {"", nullptr, false, "empty: as if unset"},
      {"term_\xff", nullptr, false, "not UTF-8: as if unset"},
      {"term_0123456789abcdef0123456789abcdef", nullptr, true, "a public terminal id"},
      {"bogus", "invalid TerminalPublicId \"bogus\"", false, "judged when set"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.variables = {{"VESK_TUI_SOCKET", "/s"}, {"VESK_TUI_TERMINAL_ID", c.terminal_id}};
    host.input = STOP_PAYLOAD;
    RunResult r = run_with(host);
    // A set but malformed id fails the whole run, so there is no event in which to look for a
    // subject.
    if (c.error != nullptr) {
      ASSERT_FALSE(r.status) << c.note;
      EXPECT_EQ(r.status.error().chain(), c.error) << c.note;
      continue;
    }
    ASSERT_TRUE(r.status) << c.note << ": " << r.status.error().chain();
    // A plain text search works because the request is compact and its members are sorted, which
    // puts `id` directly before `kind`.
    const bool has_subject = r.sent.find(R"({"id":"term_0123456789abcdef0123456789abcdef","kind":"terminal"})") !=
                             std::string::npos;
    EXPECT_EQ(has_subject, c.subject) << c.note << ": " << r.sent;
  }
}

}  // namespace
}  // namespace vesk_tui_hook
