/*
 * Feeds request lines to check_append_request and inspects both halves of its result: the id to
 * answer with, and either the accepted request or the refusal. Most bad lines come from one valid
 * sample envelope with a single edit, written back to text so that they pass through the real
 * parser. Lines that are not valid JSON are spelled out by hand, because they exercise the
 * separate scan that recovers an id from broken text. The last cases pin the exact bytes of the
 * response lines.
 */
#include "tui/server/request.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/json_literal.h"
#include "tests/support/protocol_lines.h"
#include "tests/support/temp_dir.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/match.h"

namespace {

using vesk_test::erase_at;
using vesk_tui_core::Json;
using vesk_tui_core::JsonDocument;
using vesk_test::set_at;
using vesk_test::text_at;
using vesk_test::request_line;
using vesk_test::sample_envelope;
using vesk_test::sample_event;
using vesk_tui_core::resource::CATALOG;
using vesk_tui_core::resource::catalog_value_matches;
using vesk_tui_server::check_append_request;

// Every refusal's details must satisfy the catalog contract of its code, or a strict client
// could not read them.
void expect_details_match_contract(const vesk_tui_core::resource::ResourceError& error, const std::string& note) {
  const Json* contract = CATALOG.error_contract(error.code());
  // A fatal assertion here leaves only this helper, so the caller's loop goes on to its next case.
  // It also keeps the null contract from being dereferenced below.
  ASSERT_NE(contract, nullptr) << note << ": unknown code " << error.code();
  EXPECT_TRUE(catalog_value_matches(error.details(), vesk_test::at(*contract, {"details"})))
      << note << ": " << vesk_tui_core::to_compact(error.details());
  // The retryable flag is fixed per code in the catalog, so a refusal built with the other value
  // fails here even when its details fit.
  EXPECT_EQ(error.retryable(), vesk_test::at(*contract, {"retryable"}).as_boolean()) << note;
}

// The request line of the sample envelope after `edit`.
template <typename Edit>
std::string with(Edit edit) {
  // Every edit starts from a fresh envelope, so cases cannot affect one another and a refusal can
  // be traced to the one member changed.
  JsonDocument envelope = sample_envelope("request_1", "mutation_1", sample_event().root());
  edit(envelope);
  return request_line(envelope.root());
}

TEST(CheckAppendRequest, AcceptsTheHooksEnvelopeAndKeepsTheEventIntact) {
  JsonDocument event = sample_event();
  auto checked = check_append_request(request_line("request_1", "mutation_1", event.root()));
  // Stops the test on a refusal, because the lines below dereference the accepted request.
  ASSERT_TRUE(checked.request) << checked.request.error().message();
  // The id is carried twice: the outer one is there for answering even a refusal, the inner one
  // exists only once all checks have passed.
  EXPECT_EQ(checked.id, "request_1");
  EXPECT_EQ(checked.request->id, "request_1");
  EXPECT_EQ(checked.request->idempotency_key, "mutation_1");
  // Compares values rather than text. The event is the parsed request document re-rooted at
  // params.event, so this also shows that the re-rooting kept the whole subtree.
  EXPECT_TRUE(vesk_tui_core::json_equal(checked.request->event.root(), event.root()));
}

// Follows the order of the checks: reading the line, the envelope, the params and their selectors,
// then the event. Since the first fault found is the one returned, each case breaks a single rule
// to keep the expected field unambiguous.
TEST(CheckAppendRequest, RefusesEachBrokenRuleWithItsCodeAndField) {
  // Static, so that the lambda below can use it without a capture.
  static const std::string long_producer(65, 'p');
  const struct {
    std::string line;
    std::string code;
    std::optional<std::string> field;  // details.field, absent when the line has no field at fault
    std::string note;
  } cases[] = {
      {"{\"id\":\"request_1\"\n", "validation.invalid", std::nullopt, "not JSON"},
      {"[1,2]\n", "validation.invalid", std::nullopt, "not an object"},
      {with([](JsonDocument& e) { set_at(e, {"protocol"}, "vesk.protocol/1"); }), "validation.invalid", "protocol",
       "old protocol"},
      {with([](JsonDocument& e) { set_at(e, {"type"}, "response"); }), "validation.invalid", "type", "type"},
      {with([](JsonDocument& e) { set_at(e, {"id"}, std::int64_t{7}); }), "validation.invalid", "id", "numeric id"},
      {with([](JsonDocument& e) { set_at(e, {"operation"}, "session.get"); }), "validation.invalid", "operation",
       "operation"},
      {with([](JsonDocument& e) { erase_at(e, {"idempotency_key"}); }), "validation.invalid", "idempotency_key",
       "no key"},
      {with([](JsonDocument& e) { set_at(e, {"idempotency_key"}, std::string(129, 'k')); }), "validation.invalid",
       "idempotency_key", "key of 129 bytes"},
      {with([](JsonDocument& e) { set_at(e, {"extra"}, Json::boolean(true)); }), "validation.invalid", "extra",
       "unknown envelope member"},
      {with([](JsonDocument& e) { set_at(e, {"params", "workspace"}, "current"); }), "validation.invalid",
       "params.workspace", "unknown param"},
      {with([](JsonDocument& e) { erase_at(e, {"params", "session"}); }), "validation.invalid", "params.session",
       "no session"},
      {with([](JsonDocument& e) { set_at(e, {"params", "machine"}, "mach_0"); }), "selector.not_found",
       std::nullopt, "unknown machine"},
      {with([](JsonDocument& e) { erase_at(e, {"params", "event"}); }), "validation.invalid", "params.event",
       "no event"},
      {with([](JsonDocument& e) { set_at(e, {"params", "event", "kind"}, ""); }), "validation.invalid",
       "params.event.kind", "empty kind"},
      {with([](JsonDocument& e) { set_at(e, {"params", "event", "producer_id"}, long_producer); }),
       "validation.invalid", "params.event.producer_id", "producer_id of 65 bytes"},
      {with([](JsonDocument& e) { set_at(e, {"params", "event", "sensitivity"}, "loud"); }), "validation.invalid",
       "params.event.sensitivity", "sensitivity outside the enum"},
      {with([](JsonDocument& e) { set_at(e, {"params", "event", "manifest_version"}, "1"); }),
       "validation.invalid", "params.event.manifest_version", "version as a string"},
      {with([](JsonDocument& e) { set_at(e, {"params", "event", "occurred_at_ms"}, std::int64_t{5}); }),
       "validation.invalid", "params.event.occurred_at_ms", "decimal as a number"},
      {with([](JsonDocument& e) { erase_at(e, {"params", "event", "subjects", "0", "id"}); }), "validation.invalid",
       "params.event.subjects", "subject without id"},
      {with([](JsonDocument& e) { erase_at(e, {"params", "event", "payload"}); }), "validation.invalid",
       "params.event.payload", "no payload"},
      {with([](JsonDocument& e) { set_at(e, {"params", "event", "note"}, "x"); }), "validation.invalid",
       "params.event.note", "member the closed type lacks"},
      {with([](JsonDocument& e) { set_at(e, {"params", "event"}, "text"); }), "validation.invalid", "params.event",
       "event not an object"},
  };
  for (const auto& c : cases) {
    auto checked = check_append_request(c.line);
    // Must be fatal, since error() may only be read on a refusal.
    ASSERT_FALSE(checked.request) << c.note;
    const auto& error = checked.request.error();
    EXPECT_EQ(error.code(), c.code) << c.note;
    // No field is expected when the line as a whole is at fault, nor for an unknown selector,
    // whose details carry `scope` and `selector` instead.
    if (c.field) {
      EXPECT_EQ(text_at(error.details(), {"field"}), *c.field) << c.note;
    } else {
      EXPECT_EQ(vesk_tui_core::json_member(error.details(), "field"), nullptr) << c.note;
    }
    EXPECT_FALSE(error.message().empty()) << c.note;
    expect_details_match_contract(error, c.note);
  }
}

// Covers the branches of event_refusal. The matcher's own reason is kept when the event itself or
// one of its direct members is unexpected or missing. A wrong value, or any fault deeper down,
// gets the general reason: an extra member in subjects[0] is reported as params.event.subjects,
// without the inner path.
TEST(CheckAppendRequest, EventRefusalsNameTheEventsOwnMemberAtFault) {
  const struct {
    std::string line;
    std::string message;
    std::string reason;  // details.reason
    std::string note;
  } cases[] = {
      {with([](JsonDocument& e) { set_at(e, {"params", "event"}, "text"); }),
       "invalid request: params.event: must be a JournalIngressEvent object", "must be a JournalIngressEvent object",
       "not an object"},
      {with([](JsonDocument& e) { set_at(e, {"params", "event", "note"}, "x"); }),
       "invalid request: params.event.note: unexpected member", "unexpected member", "a member the type lacks"},
      {with([](JsonDocument& e) { erase_at(e, {"params", "event", "payload"}); }),
       "invalid request: params.event.payload: missing required member", "missing required member", "no payload"},
      {with([](JsonDocument& e) { set_at(e, {"params", "event", "kind"}, ""); }),
       "invalid request: params.event.kind: does not match its catalog type", "does not match its catalog type",
       "a member of the wrong form"},
      {with([](JsonDocument& e) { set_at(e, {"params", "event", "subjects", "0", "note"}, "x"); }),
       "invalid request: params.event.subjects: does not match its catalog type", "does not match its catalog type",
       "a fault inside a member names that member"},
  };
  for (const auto& c : cases) {
    auto checked = check_append_request(c.line);
    ASSERT_FALSE(checked.request) << c.note;
    // The message joins the field and the reason, while details.reason holds the reason alone, so
    // the two are compared separately.
    EXPECT_EQ(checked.request.error().message(), c.message) << c.note;
    EXPECT_EQ(text_at(checked.request.error().details(), {"reason"}), c.reason) << c.note;
  }
}

// Each written control character costs 6 bytes, so 10 of the 70 fit (60 bytes) and the eleventh
// would reach 66. The refusal then shows those 10 and an ellipsis.
TEST(CheckAppendRequest, RefusalsCutClientTextsToTheirWrittenSize) {
  // A control character is written as a six-byte escape: cut at 64 bytes, a name of them would
  // take 384 bytes in the details and as many again in the message.
  const std::string controls(70, '\x01');
  const struct {
    std::string line;
    std::string detail;  // the member of details that carries the client's text
    // The field path in front of the client's text is not counted in the 64 bytes: "params." is 7
    // and "params.event." is 13.
    std::size_t prefix;  // bytes of it before the client's text
    std::string note;
  } cases[] = {
      {with([&](JsonDocument& e) { set_at(e, {controls}, std::int64_t{1}); }), "field", 0, "envelope member"},
      {with([&](JsonDocument& e) { set_at(e, {"params", controls}, std::int64_t{1}); }), "field", 7, "params member"},
      {with([&](JsonDocument& e) { set_at(e, {"params", "event", controls}, std::int64_t{1}); }), "field", 13,
       "event member"},
      {with([&](JsonDocument& e) { set_at(e, {"params", "session"}, controls); }), "selector", 0, "selector"},
  };
  for (const auto& c : cases) {
    auto checked = check_append_request(c.line);
    ASSERT_FALSE(checked.request) << c.note;
    // Written back to JSON before measuring, because the limit applies to the escaped form and the
    // string in memory is much shorter.
    const std::string written = vesk_tui_core::to_compact(Json::borrow(text_at(checked.request.error().details(), {c.detail})));
    // The quotes, the client's text written in at most 64 bytes, and the ellipsis (3 bytes).
    EXPECT_LE(written.size(), 2 + c.prefix + 64 + 3) << c.note << ": " << written;
    // The client's text appears in both the details and the message. For a selector the message
    // quotes it already escaped, so its backslashes are escaped again and each control character
    // takes 7 bytes there; the bound on the whole line covers that too.
    const std::string refusal = vesk_tui_server::error_response_line(checked.id, checked.request.error());
    EXPECT_LE(refusal.size(), 1024u) << c.note << ": " << refusal;
  }
}

TEST(CheckAppendRequest, EchoesTheRequestIdOnlyWhenItIsAString) {
  JsonDocument envelope = sample_envelope("request_9", "mutation_9", sample_event().root());
  // A wrong type forces a refusal while the line stays readable JSON, so the id comes from the
  // parsed document.
  set_at(envelope, {"type"}, "response");
  EXPECT_EQ(check_append_request(request_line(envelope.root())).id, "request_9");
  set_at(envelope, {"id"}, std::int64_t{9});
  // A numeric id is not turned into text; the answer carries no id.
  EXPECT_FALSE(check_append_request(request_line(envelope.root())).id.has_value());
  // This line does not parse, so the id is sought by readable_request_id, which stops at once
  // because the text does not open with a brace.
  EXPECT_FALSE(check_append_request("nope\n").id.has_value());
}

// An array nested `depth` levels deep: [[...[]...]].
JsonDocument nested_array(int depth) {
  // The depth doubles as the reader's limit, so even the 128-level array can be built here and is
  // refused only by the code under test. The result is dereferenced unchecked, so `depth` must be
  // at least 1.
  return std::move(*vesk_tui_core::read_json(std::string(depth, '[') + std::string(depth, ']'), depth));
}

// The boundary lies at 127 + 4 = 131 levels for the whole line; 128 + 4 = 132 is one too many.
TEST(CheckAppendRequest, AcceptsEveryPayloadDepthTheHookSends) {
  // The hook sends payloads nested up to 127 levels as JSON inside params.event.payload.native:
  // the envelope, params, event and payload objects add four levels.
  static const struct {
    int payload_depth;
    bool accepted;
    std::string note;
  } cases[] = {
      {1, true, "a flat payload"},
      {124, true, "124 levels"},
      {127, true, "127 levels, the deepest payload the hook sends as JSON"},
      {128, false, "128 levels: the hook sends that as text, so the line is broken"},
  };
  for (const auto& c : cases) {
    JsonDocument event = sample_event();
    set_at(event, {"payload", "native"}, nested_array(c.payload_depth).root());
    auto checked = check_append_request(request_line("request_deep", "mutation_deep", event));
    EXPECT_EQ(checked.request.has_value(), c.accepted)
        << c.note << ": " << (checked.request ? "" : checked.request.error().message());
    // Holds for the refused case too: the full read fails on depth, but the fallback scan only
    // counts brackets and has no depth limit, so it can pass over the payload.
    EXPECT_EQ(checked.id, "request_deep") << c.note;
    // The expectation above does not stop the test, so an unexpected refusal has to be skipped
    // here before the request is dereferenced.
    if (c.accepted && checked.request) {
      EXPECT_TRUE(vesk_tui_core::json_equal(checked.request->event.root(), event.root())) << c.note;
    }
  }
}

// None of these lines parses, so every id comes from readable_request_id, which walks the
// top-level members and returns the last id it completed when the text breaks off.
TEST(CheckAppendRequest, RefusalNamesTheIdWheneverItCanBeRead) {
  // 200 levels exceed the request limit although the brackets balance, so only the depth makes
  // that line unreadable.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Nested values are skipped whole by counting brackets, which is why "inner" and "no" are not
  // taken for request_4. In the request_5 line the scan steps over each backslash pair, so the
  // escaped quotes do not end the string and the fake id stays inside it. For `7 oops` the value
  // runs up to the closing brace and fails to read, which leaves no id.
  static const struct {
    std::string line;
    std::optional<std::string> id;
    std::string note;
  } cases[] = {
      {R"({"id":"request_1","params":)" + deep + "}\n", "request_1", "nested too deep after the id"},
      {R"({"id":"request_2","params":{"event":)" "\n", "request_2", "cut short after the id"},
      {R"({"id":"request_3",,})" "\n", "request_3", "a syntax error after the id"},
      {R"({"protocol":"vesk.protocol/2","params":{"id":"inner","x":[1,{"id":"no"}]},"id":"request_4",oops})" "\n",
       "request_4", "the id after nested members that hold ids of their own"},
      {R"({"a":"}\",\"id\":\"fake","id":"request_5" oops})" "\n", "request_5", "an id look-alike inside a string"},
      {R"({"id":"request_\u0036" oops})" "\n", "request_6", "an escaped id"},
      {R"({"id":"first","id":"request_7" oops})" "\n", "request_7", "the last id wins, as in any object"},
      {R"({"id":"request_10","x":)" "\n", "request_10", "cut short after a colon"},
      {R"({"id":)", std::nullopt, "cut short before the id's value"},
      {R"({"id":7 oops})" "\n", std::nullopt, "an id that is not a string"},
      {R"({"id":"request_8)" "\n", std::nullopt, "an id cut short"},
      {R"({"params":{"event":[[[)" "\n", std::nullopt, "cut short before any id"},
      {R"(["id","request_9")" "\n", std::nullopt, "not an object"},
      {"nope\n", std::nullopt, "not JSON at all"},
  };
  for (const auto& c : cases) {
    auto checked = check_append_request(c.line);
    ASSERT_FALSE(checked.request) << c.note;
    EXPECT_EQ(checked.id, c.id) << c.note;
    // The code stays the same whether or not an id was recovered: the fallback scan affects only
    // whom the answer names, not the verdict.
    EXPECT_EQ(checked.request.error().code(), "validation.invalid") << c.note;
  }
}

// Compares whole lines byte for byte, so a changed member order, added space or missing line feed
// fails. Members stand in alphabetical order at every level.
TEST(ResponseLines, AreOneCompactLineInTheResponseEnvelope) {
  std::string ok = vesk_tui_server::ok_response_line("request_1", vesk_test::json(R"({"replayed":false})").root());
  EXPECT_EQ(ok, R"({"id":"request_1","ok":true,"protocol":"vesk.protocol/2","result":{"replayed":false},)"
                R"("type":"response"})"
                "\n");
  // The reason comes first and the field second, while the message prints them the other way
  // round: "id: bad".
  std::string error = vesk_tui_server::error_response_line("request_1", vesk_tui_server::validation_error("bad", "id"));
  EXPECT_EQ(error, R"({"error":{"code":"validation.invalid","details":{"field":"id","reason":"bad"},)"
                   R"("message":"invalid request: id: bad","retryable":false},"id":"request_1","ok":false,)"
                   R"("protocol":"vesk.protocol/2","type":"response"})"
                   "\n");
}

}  // namespace
