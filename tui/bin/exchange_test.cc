/*
 * Tests the exchange against scripted connections and a fake clock, so 4000 ms of retries take no
 * real waiting. The response judge is tested alone first; the other tests run the whole send loop
 * through one helper and check the error chain, the number of connections and the bytes written.
 * Streams made from one script entry write into the same shared record, which outlives them and so
 * can be inspected after the exchange has closed them.
 */
#include "tui/bin/exchange.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/json_literal.h"
#include "tests/support/protocol_lines.h"
#include "tui/bin/fake_exchange_env.h"

namespace vesk_tui_hook {
namespace {

using testing::FakeExchangeEnv;
using testing::FakeStream;

constexpr char REQUEST_ID[] = "request_00112233445566778899aabbccddeeff";
// Holds the same id as REQUEST_ID and ends in a line feed, as a real request line does; 50 bytes
// in all.
constexpr char REQUEST_LINE[] = "{\"id\":\"request_00112233445566778899aabbccddeeff\"}\n";

// The id can be replaced to play a server that answers some other request.
std::string ack(const std::string& id = REQUEST_ID) { return vesk_test::ack_line(id); }

// The flag goes in as JSON text, true or false, and decides whether the exchange tries again.
std::string refusal(const std::string& message, bool retryable) {
  return vesk_test::refusal_line(REQUEST_ID, message, retryable ? "true" : "false", "x");
}

// A connection whose reads hand out `chunks` in order.
FakeExchangeEnv::Connection serve(std::shared_ptr<FakeStream::Shared> shared,
                                  std::vector<std::variant<std::string, int>> chunks) {
  // Captures by value, because the function runs after serve has returned and may run many times,
  // making a new stream with the full list of chunks on each call.
  return std::function<std::unique_ptr<FakeStream>()>([shared, chunks] {
    auto s = std::make_unique<FakeStream>(shared);
    s->reads.assign(chunks.begin(), chunks.end());
    return s;
  });
}

// The path is an arbitrary label, as the fake environment opens no real socket.
vesk_tui_core::Status exchange(FakeExchangeEnv& env) { return send_journal_append(env, "/sock", REQUEST_LINE, REQUEST_ID); }

// The order shows in the cases: a wrong protocol or type is reported before the id is looked at,
// and a wrong id before ok. An ok of "true" or 1 does not acknowledge, and a retryable flag of
// "true" does not allow a retry; both must be JSON booleans.
TEST(CheckAppendResponse, JudgesEnvelopeIdThenOk) {
  static const struct {
    const char* response;
    AttemptKind kind;
    const char* message;
  } cases[] = {
      {R"({"protocol":"vesk.protocol/2","type":"response","id":"ID","ok":true})", AttemptKind::Acknowledged, ""},
      {R"([1])", AttemptKind::Final, "journal append returned an invalid response envelope"},
      {R"({"protocol":"vesk.protocol/1","type":"response","id":"ID","ok":true})", AttemptKind::Final,
       "journal append returned an invalid response envelope"},
      {R"({"protocol":"vesk.protocol/2","type":"request","id":"ID","ok":true})", AttemptKind::Final,
       "journal append returned an invalid response envelope"},
      {R"({"protocol":"vesk.protocol/2","id":"ID","ok":true})", AttemptKind::Final,
       "journal append returned an invalid response envelope"},
      {R"({"protocol":"vesk.protocol/2","type":"response","id":"other","ok":true})", AttemptKind::Final,
       "journal append returned a mismatched request id"},
      {R"({"protocol":"vesk.protocol/2","type":"response","ok":true})", AttemptKind::Final,
       "journal append returned a mismatched request id"},
      {R"({"protocol":"vesk.protocol/2","type":"response","id":"ID","ok":"true"})", AttemptKind::Final,
       "journal append failed"},
      {R"({"protocol":"vesk.protocol/2","type":"response","id":"ID","ok":1})", AttemptKind::Final,
       "journal append failed"},
      {R"({"protocol":"vesk.protocol/2","type":"response","id":"ID","ok":false})", AttemptKind::Final,
       "journal append failed"},
      {R"({"protocol":"vesk.protocol/2","type":"response","id":"ID","ok":false,"error":{"message":"busy","retryable":true}})",
       AttemptKind::Retryable, "busy"},
      {R"({"protocol":"vesk.protocol/2","type":"response","id":"ID","ok":false,"error":{"message":"no","retryable":false}})",
       AttemptKind::Final, "no"},
      {R"({"protocol":"vesk.protocol/2","type":"response","id":"ID","ok":false,"error":{"message":"","retryable":"true"}})",
       AttemptKind::Final, ""},
      {R"({"protocol":"vesk.protocol/2","type":"response","id":"ID","ok":false,"error":{"message":7,"retryable":true}})",
       AttemptKind::Retryable, "journal append failed"},
      {R"({"protocol":"vesk.protocol/2","type":"response","id":"ID","ok":false,"error":"busy"})", AttemptKind::Final,
       "journal append failed"},
  };
  for (const auto& c : cases) {
    // The cases use the literal text ID as their request id.
    AttemptOutcome outcome = check_append_response(vesk_test::json(c.response).root(), "ID");
    EXPECT_EQ(outcome.kind, c.kind) << c.response;
    if (c.kind != AttemptKind::Acknowledged) {
      ASSERT_TRUE(outcome.error) << c.response;
      // The chain equals the bare message, which shows that the judge adds no cause.
      EXPECT_EQ(outcome.error->chain(), c.message) << c.response;
    }
  }
}

TEST(SendJournalAppend, AcknowledgedOnFirstAttemptAfterWritingTheLineOnce) {
  auto shared = std::make_shared<FakeStream::Shared>();
  FakeExchangeEnv env;
  // Leading spaces are valid JSON whitespace. The text after the line feed comes in the same chunk
  // and would break the parse if it were kept.
  env.script.push_back(serve(shared, {"  " + ack() + "ignored after the line feed"}));
  ASSERT_TRUE(exchange(env));
  EXPECT_EQ(shared->written, REQUEST_LINE);
  EXPECT_EQ(env.connects, 1);
  // The stream must be gone once the exchange returns, as append_attempt resets it before judging.
  EXPECT_TRUE(shared->closed);
}

TEST(SendJournalAppend, RetriesUntilDeadlineWithLastServerMessageAsCause) {
  auto shared = std::make_shared<FakeStream::Shared>();
  FakeExchangeEnv env;
  // Two different messages, so that the check can tell the latest failure from the first; the
  // second entry then serves the remaining connections.
  env.script.push_back(serve(shared, {refusal("first", true)}));
  env.script.push_back(serve(shared, {refusal("journal busy", true)}));
  auto status = exchange(env);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().chain(), "journal append was not acknowledged within 4000 ms: journal busy");
  // The fake clock moves 1 ms per yield: one attempt per millisecond of the deadline.
  EXPECT_EQ(env.connects, 4000);
  std::string expected;
  for (int i = 0; i < env.connects; ++i) expected += REQUEST_LINE;
  EXPECT_EQ(shared->written, expected);  // the identical line on every connection
}

TEST(SendJournalAppend, AnAttemptCutShortByTheDeadlineKeepsTheServerMessageAsCause) {
  auto shared = std::make_shared<FakeStream::Shared>();
  FakeExchangeEnv env;
  // Attempts begin at 0, 1, 2 and 3 s. The first three are answered at 1, 2 and 3 s; the fourth is
  // connected at 4 s and finds no time left to write.
  env.connect_cost = std::chrono::seconds(1);  // the fourth attempt connects right at the deadline
  // Only connecting moves the clock, which keeps the arithmetic exact.
  env.yield_cost = std::chrono::nanoseconds(0);
  env.script.push_back(serve(shared, {refusal("journal busy", true)}));
  auto status = exchange(env);
  ASSERT_FALSE(status);
  EXPECT_EQ(env.connects, 4);
  // The fourth attempt ended as expired, yet the refusal from the third remains the cause.
  EXPECT_EQ(status.error().chain(), "journal append was not acknowledged within 4000 ms: journal busy");
}

TEST(SendJournalAppend, AnExpiredSocketTimeoutDoesNotReplaceTheServerMessage) {
  auto shared = std::make_shared<FakeStream::Shared>();
  FakeExchangeEnv env;
  env.script.push_back(serve(shared, {refusal("journal busy", true)}));
  // EAGAIN marks an attempt as out of time even though the fake clock is still short of the
  // deadline, so the first refusal stays held through all the attempts that follow.
  env.script.push_back(serve(shared, {EAGAIN}));  // every later attempt's read times out
  auto status = exchange(env);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().chain(), "journal append was not acknowledged within 4000 ms: journal busy");
}

// One failure of each retryable sort in turn: a refusal that allows a retry, a close without an
// answer and a read timeout. The fourth connection acknowledges.
TEST(SendJournalAppend, AcknowledgedAfterRetryableFailures) {
  auto shared = std::make_shared<FakeStream::Shared>();
  FakeExchangeEnv env;
  env.script.push_back(serve(shared, {refusal("busy", true)}));
  env.script.push_back(serve(shared, {}));  // closes without answering
  env.script.push_back(serve(shared, {EAGAIN}));
  env.script.push_back(serve(shared, {ack()}));
  ASSERT_TRUE(exchange(env));
  EXPECT_EQ(env.connects, 4);
  // One yield after each failed attempt and none after the acknowledgement.
  EXPECT_EQ(env.yields, 3);
}

// A final outcome must stop the loop after one connection and reach the caller without the timeout
// message around it.
TEST(SendJournalAppend, FinalFailuresEndAtOnceUnwrapped) {
  static const struct {
    std::vector<std::variant<std::string, int>> reads;
    const char* message;
  } cases[] = {
      {{refusal("event rejected", false)}, "event rejected"},
      {{ack("request_other")}, "journal append returned a mismatched request id"},
      {{"not json\n"}, ""},  // the reader's own message
      {{R"({"protocol":"vesk.protocol/2","type":"response","id":"x","ok":true})" "\n"},
       "journal append returned a mismatched request id"},
  };
  for (const auto& c : cases) {
    auto shared = std::make_shared<FakeStream::Shared>();
    FakeExchangeEnv env;
    env.script.push_back(serve(shared, c.reads));
    auto status = exchange(env);
    ASSERT_FALSE(status) << c.message;
    EXPECT_EQ(env.connects, 1) << c.message;
    // No cause means that the error was not wrapped.
    EXPECT_EQ(status.error().cause(), nullptr) << c.message;
    // An empty message marks the case whose text comes from the JSON reader; there it is enough
    // that "parse error" occurs in it.
    if (*c.message) {
      EXPECT_EQ(status.error().message(), c.message);
    } else {
      EXPECT_NE(status.error().message().find("parse error"), std::string::npos) << status.error().message();
    }
  }
}

// Each script entry repeats until the deadline, so the same failure is both the first and the
// last. For EAGAIN this shows that an attempt that ran out of time is still used as the cause when
// nothing better is held.
TEST(SendJournalAppend, RetryableReadAndCloseFailuresBecomeTheTimeoutCause) {
  static const struct {
    std::vector<std::variant<std::string, int>> reads;
    std::string cause;
  } cases[] = {
      {{}, "journal append closed without a complete response"},
      {{std::string("{\"protocol\":")}, "journal append closed without a complete response"},
      {{EAGAIN}, std::strerror(EAGAIN)},
      {{EINTR}, std::strerror(EINTR)},
      {{ECONNRESET}, std::strerror(ECONNRESET)},
  };
  for (const auto& c : cases) {
    auto shared = std::make_shared<FakeStream::Shared>();
    FakeExchangeEnv env;
    env.script.push_back(serve(shared, c.reads));
    auto status = exchange(env);
    ASSERT_FALSE(status) << c.cause;
    // The chain joins the outer message and its cause with a colon and a space.
    EXPECT_EQ(status.error().chain(), "journal append was not acknowledged within 4000 ms: " + c.cause);
  }
}

TEST(SendJournalAppend, ConnectFailuresFollowTheirFlag) {
  FakeExchangeEnv final_env;
  // The flag is false, so the connect error comes back after one attempt with its own cause still
  // attached.
  final_env.script.push_back(ConnectFailure{Error("connect to /sock", Error::from_errno(ENOENT)), false});
  auto status = exchange(final_env);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().chain(), std::string("connect to /sock: ") + std::strerror(ENOENT));
  EXPECT_EQ(final_env.connects, 1);

  FakeExchangeEnv retry_env;
  // The same kind of failure with the flag true is retried until the deadline and then becomes the
  // cause.
  retry_env.script.push_back(ConnectFailure{Error("connect to /sock timed out"), true});
  status = exchange(retry_env);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().chain(), "journal append was not acknowledged within 4000 ms: connect to /sock timed out");
}

TEST(SendJournalAppend, DeadlinePassingMidAttemptExpiresTheAttempt) {
  auto shared = std::make_shared<FakeStream::Shared>();
  FakeExchangeEnv env;
  // The connect succeeds, but at 5 s, one second past the deadline. The first look at the time
  // left, before any byte is written, ends the attempt, and with nothing held earlier that outcome
  // becomes the cause.
  env.connect_cost = std::chrono::seconds(5);  // the connect itself uses up all the time
  env.script.push_back(serve(shared, {ack()}));
  auto status = exchange(env);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().chain(),
            "journal append was not acknowledged within 4000 ms: journal append deadline expired");
  // An acknowledgement was scripted, but the request must not go out once time has run out.
  EXPECT_EQ(shared->written, "");
}

TEST(SendJournalAppend, WritesAreRepeatedOnInterruptAndShortWrites) {
  auto shared = std::make_shared<FakeStream::Shared>();
  FakeExchangeEnv env;
  // Built by hand instead of with serve, because the stream needs write settings as well as reads.
  env.script.push_back(std::function<std::unique_ptr<FakeStream>()>([shared] {
    auto s = std::make_unique<FakeStream>(shared);
    s->write_errors = {EINTR, 0, EINTR};
    // At 5 bytes a write, the 50-byte line needs at least ten writes, with interrupts among the
    // first few.
    s->max_write = 5;
    s->reads.push_back(ack());
    return s;
  }));
  ASSERT_TRUE(exchange(env));
  // Equal text shows that no byte was skipped or sent twice when a write was cut short or
  // interrupted.
  EXPECT_EQ(shared->written, REQUEST_LINE);
  EXPECT_EQ(env.connects, 1);
}

TEST(SendJournalAppend, WriteFailuresAreRetryable) {
  static const struct {
    int error;
    // SIZE_MAX leaves the size of a write unlimited; 0 makes the stream accept nothing, which has
    // to end as "write zero" and not as an endless loop.
    std::size_t max_write;
    std::string cause;
  } cases[] = {
      {EPIPE, SIZE_MAX, std::strerror(EPIPE)},
      {EAGAIN, SIZE_MAX, std::strerror(EAGAIN)},
      {0, 0, "write zero"},
  };
  for (const auto& c : cases) {
    auto shared = std::make_shared<FakeStream::Shared>();
    FakeExchangeEnv env;
    // Holding c by reference is fine here, as env and its script end with the loop's iteration.
    env.script.push_back(std::function<std::unique_ptr<FakeStream>()>([shared, &c] {
      auto s = std::make_unique<FakeStream>(shared);
      s->write_errors = {c.error};
      s->max_write = c.max_write;
      return s;
    }));
    auto status = exchange(env);
    ASSERT_FALSE(status) << c.cause;
    // The write failures are retried to the deadline, and the last thing tried is then named as
    // the cause.
    EXPECT_EQ(status.error().chain(), "journal append was not acknowledged within 4000 ms: " + c.cause);
  }
}

TEST(SendJournalAppend, AssemblesResponsesFromManySmallReads) {
  std::string line = ack();
  // Position 1 is just after the opening brace, so the line remains one valid object. The padding
  // makes it longer than two 8192-byte read buffers.
  line.insert(1, "\"padding\":\"" + std::string(20000, 'p') + "\",");
  std::vector<std::variant<std::string, int>> chunks;
  // Splits the line into pieces of 7 bytes, the last one possibly shorter, so the reader must join
  // thousands of them before it meets the line feed.
  for (std::size_t i = 0; i < line.size(); i += 7) chunks.emplace_back(line.substr(i, 7));
  chunks.emplace_back(std::string("trailing bytes never read"));
  auto shared = std::make_shared<FakeStream::Shared>();
  FakeExchangeEnv env;
  env.script.push_back(serve(shared, chunks));
  ASSERT_TRUE(exchange(env));
  // The timeout is set again for every read, so the count grows with the number of pieces; a
  // single setting at the start would fail here.
  EXPECT_GT(shared->read_timeouts_set, static_cast<int>(line.size() / 7));
}

TEST(SendJournalAppend, ResponseLineLimitIsSixteenMiBIncludingTheLineFeed) {
  {
    auto shared = std::make_shared<FakeStream::Shared>();
    FakeExchangeEnv env;
    // A line of exactly 16777216 bytes, line feed included, is still accepted.
    env.script.push_back(serve(shared, {vesk_test::padded_ack_line(REQUEST_ID, MAX_RESPONSE_LINE_BYTES)}));
    EXPECT_TRUE(exchange(env));
  }
  {
    // One byte more fails before its line feed arrives: the last chunk is never delivered.
    std::string line = vesk_test::padded_ack_line(REQUEST_ID, MAX_RESPONSE_LINE_BYTES + 1);
    auto shared = std::make_shared<FakeStream::Shared>();
    FakeExchangeEnv env;
    // Asking for more after the long chunk would give EIO, which is retryable; the final error and
    // the single connection show that the limit ended the attempt first.
    env.script.push_back(serve(shared, {line.substr(0, MAX_RESPONSE_LINE_BYTES + 1), EIO}));
    auto status = exchange(env);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().chain(), "journal append response exceeds 16 MiB");
    EXPECT_EQ(env.connects, 1);
  }
}

}  // namespace
}  // namespace vesk_tui_hook
