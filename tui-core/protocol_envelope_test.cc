/*
 * Checks the protocol envelope in both directions. Request lines written by write_request_line are
 * compared byte for byte and then read back through check_request_envelope, which is also given
 * hand-written envelopes with one or more faults. Response lines, some built by ok_response_line
 * and error_response_line and some written out, go to judge_response. The parsed helper stands
 * between text and checks, and the caller's JsonDocument holds the tree while it is examined.
 */
#include "tui-core/protocol_envelope.h"

#include <gtest/gtest.h>

namespace vesk_tui_core::protocol {
namespace {

// The document is moved into the caller's holder before root() is taken, so the returned Json
// comes from a document that outlives this call.
Json parsed(JsonDocument& holder, std::string_view text) {
  auto document = read_json(text);
  EXPECT_TRUE(document) << text;
  holder = std::move(*document);
  return holder.root();
}

TEST(RequestLine, HasItsMembersInKeyOrderAndPassesTheCheck) {
  // An empty key means no key: the second line has no idempotency_key member at all, rather than
  // one holding an empty string.
  static const struct {
    std::string_view key;
    const char* line;
  } cases[] = {
      {"mutation_1",
       R"({"id":"request_1","idempotency_key":"mutation_1","operation":"session.journal.append",)"
       R"("params":{"event":{"kind":"k"},"machine":"current","session":"current"},"protocol":"vesk.protocol/2",)"
       R"("type":"request"})"
       "\n"},
      {"",
       R"({"id":"request_1","operation":"session.journal.append",)"
       R"("params":{"event":{"kind":"k"},"machine":"current","session":"current"},"protocol":"vesk.protocol/2",)"
       R"("type":"request"})"
       "\n"},
  };
  for (const auto& c : cases) {
    JsonDocument event_holder;
    const Json event = parsed(event_holder, R"({"kind":"k"})");
    std::string line;
    write_request_line(event_holder.arena(), "request_1", APPEND_OPERATION, append_params(event_holder.arena(), event),
                       c.key, line);
    EXPECT_EQ(line, c.line);
    JsonDocument request;
    const auto fault = check_request_envelope(parsed(request, line), APPEND_OPERATION);
    // Only the line without a key is at fault. The writer will leave the member out, but the
    // checker requires it and names it.
    EXPECT_EQ(fault.has_value(), c.key.empty()) << line;
    if (fault) {
      EXPECT_EQ(fault->member, "idempotency_key");
    }
  }
}

TEST(CheckRequestEnvelope, NamesTheFirstMemberAtFault) {
  // One byte over the limit of 128, so the row that uses it tests the upper end as the empty id
  // tests the lower.
  const std::string long_id(129, 'i');
  // Some rows have several faults, which fixes the order of the checks: the one with extra also
  // has a wrong protocol, yet the unlisted member is reported, and the one with an empty id also
  // lacks an operation, yet id is named.
  static const struct {
    std::string envelope;
    const char* reason;  // nullptr: accepted
    const char* member;  // nullptr: none named
  } cases[] = {
      {R"({"id":"r","idempotency_key":"k","operation":"op","params":{},"protocol":"vesk.protocol/2","type":"request"})",
       nullptr, nullptr},
      {"[]", "request is not a JSON object", nullptr},
      {R"({"id":"r","extra":1,"protocol":"x"})", "unexpected member", "extra"},
      {R"({"id":"r","protocol":"vesk.protocol/1","type":"request"})", "must be \"vesk.protocol/2\"", "protocol"},
      {R"({"id":"r","protocol":"vesk.protocol/2","type":"response"})", "must be \"request\"", "type"},
      {R"({"id":"","protocol":"vesk.protocol/2","type":"request"})", "must be a string of 1 to 128 bytes", "id"},
      {R"({"id":")" + long_id + R"(","protocol":"vesk.protocol/2","type":"request"})",
       "must be a string of 1 to 128 bytes", "id"},
      {R"({"id":"r","operation":"other","protocol":"vesk.protocol/2","type":"request"})",
       "this server serves only \"op\"", "operation"},
      {R"({"id":"r","idempotency_key":7,"operation":"op","protocol":"vesk.protocol/2","type":"request"})",
       "must be a string of 1 to 128 bytes", "idempotency_key"},
  };
  for (const auto& c : cases) {
    JsonDocument holder;
    const auto fault = check_request_envelope(parsed(holder, c.envelope), "op");
    if (c.reason == nullptr) {
      EXPECT_FALSE(fault) << c.envelope;
      continue;
    }
    ASSERT_TRUE(fault) << c.envelope;
    EXPECT_EQ(fault->reason, c.reason) << c.envelope;
    if (c.member == nullptr) {
      EXPECT_FALSE(fault->member) << c.envelope;
    } else {
      EXPECT_EQ(fault->member, c.member) << c.envelope;
    }
  }
}

TEST(JudgeResponse, ReadsWhatTheServersLinesSay) {
  JsonDocument details = *read_json(R"({"reason":"r"})");
  // A request_id of nullopt accepts a response whatever its id, while a given one must match, so a
  // response without an id counts as OtherRequest. With ok as the string yes the verdict is
  // Unstated, though message and retryable are still read. Members of the wrong type are dropped:
  // a message of 3 gives none, and retryable as a string gives false.
  static const struct {
    std::string line;
    std::optional<std::string_view> request_id;
    ResponseVerdict verdict;
    std::optional<std::string_view> message;
    bool retryable;
  } cases[] = {
      {ok_response_line("request_1", Json::boolean(true)), "request_1", ResponseVerdict::Acknowledged, {}, false},
      {ok_response_line("request_1", Json::boolean(true)), "request_2", ResponseVerdict::OtherRequest, {}, false},
      {ok_response_line(std::nullopt, Json::boolean(true)), "request_1", ResponseVerdict::OtherRequest, {}, false},
      {ok_response_line(std::nullopt, Json::boolean(true)), std::nullopt, ResponseVerdict::Acknowledged, {}, false},
      {error_response_line("request_1", "c", "busy", true, details.root()), "request_1", ResponseVerdict::Refused,
       "busy", true},
      {error_response_line("request_doctor", "c", "no", false, details.root()), std::nullopt,
       ResponseVerdict::Refused, "no", false},
      {R"({"protocol":"vesk.protocol/2","type":"response","ok":"yes","error":{"message":"m","retryable":true}})",
       std::nullopt, ResponseVerdict::Unstated, "m", true},
      {R"({"protocol":"vesk.protocol/2","type":"response","ok":false,"error":{"message":3,"retryable":"true"}})",
       std::nullopt, ResponseVerdict::Refused, {}, false},
      {R"({"protocol":"vesk.protocol/2","type":"request","ok":true})", std::nullopt, ResponseVerdict::NotAResponse, {},
       false},
      {R"({"type":"response","ok":true})", std::nullopt, ResponseVerdict::NotAResponse, {}, false},
      {"[true]", std::nullopt, ResponseVerdict::NotAResponse, {}, false},
  };
  for (const auto& c : cases) {
    JsonDocument holder;
    const JudgedResponse judged = judge_response(parsed(holder, c.line), c.request_id);
    EXPECT_EQ(judged.verdict, c.verdict) << c.line;
    EXPECT_EQ(judged.message, c.message) << c.line;
    EXPECT_EQ(judged.retryable, c.retryable) << c.line;
  }
}

}  // namespace
}  // namespace vesk_tui_core::protocol
