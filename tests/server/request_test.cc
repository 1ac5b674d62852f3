/*
 * Checks how one line of input becomes an accepted append request or a refusal, and what the two
 * kinds of response line look like byte for byte. The tests build a valid envelope with the sample
 * helpers and break it in one place, or write broken text by hand, and pass the line to
 * check_append_request. Its result carries the id to echo beside either the request or an error,
 * so the id is tested for refused lines too. The functions are called directly, without a server
 * process.
 */
#include "tui/server/request.h"

#include <gtest/gtest.h>

#include "server_process.h"
#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/match.h"

namespace {

using vesk_test::Json;
using vesk_test::request_line;
using vesk_test::sample_envelope;
using vesk_test::sample_event;
using vesk_tui_core::resource::CATALOG;
using vesk_tui_core::resource::catalog_value_matches;
using vesk_tui_server::check_append_request;

// Every refusal's details must satisfy the catalog contract of its code, or a strict client
// could not read them.
void expect_details_match_contract(const vesk_tui_server::RequestError& error, const std::string& note) {
  // An ASSERT here leaves only this helper, not the test that called it: the checks below never
  // run on a null contract, while the caller goes on to its next case.
  const Json* contract = CATALOG.error_contract(error.code);
  ASSERT_NE(contract, nullptr) << note << ": unknown code " << error.code;
  EXPECT_TRUE(catalog_value_matches(error.details, contract->at("details")))
      << note << ": " << vesk_tui_core::to_compact(error.details);
  EXPECT_EQ(error.retryable, contract->at("retryable").get<bool>()) << note;
}

TEST(CheckAppendRequest, AcceptsTheHooksEnvelopeAndKeepsTheEventIntact) {
  Json event = sample_event();
  // The event is compared as a whole at the end, so a member that the check dropped, added or
  // altered would fail the test.
  auto checked = check_append_request(request_line("request_1", "mutation_1", event));
  ASSERT_TRUE(checked.request) << checked.request.error().message;
  EXPECT_EQ(checked.id, Json("request_1"));
  EXPECT_EQ(checked.request->id, "request_1");
  EXPECT_EQ(checked.request->idempotency_key, "mutation_1");
  EXPECT_TRUE(vesk_tui_core::json_equal(checked.request->event, event));
}

TEST(CheckAppendRequest, RefusesEachBrokenRuleWithItsCodeAndField) {
  // Each call starts from a fresh valid envelope and applies one edit, so a case breaks a single
  // rule and no earlier edit can blur which field is at fault.
  auto with = [](auto edit) {
    Json envelope = sample_envelope("request_1", "mutation_1", sample_event());
    edit(envelope);
    return request_line(envelope);
  };
  auto event_with = [&](auto edit) {
    return with([&](Json& e) { edit(e["params"]["event"]); });
  };
  // Static, because the lambda that uses it captures nothing and could not name an ordinary local
  // variable. 65 bytes is a length the check must refuse.
  static const std::string long_producer(65, 'p');
  const struct {
    std::string line;
    std::string code;
    std::optional<std::string> field;  // details.field, absent when the line has no field at fault
    std::string note;
  } cases[] = {
      {"{\"id\":\"request_1\"\n", "validation.invalid", std::nullopt, "not JSON"},
      {"[1,2]\n", "validation.invalid", std::nullopt, "not an object"},
      {with([](Json& e) { e["protocol"] = "vesk.protocol/1"; }), "validation.invalid", "protocol", "old protocol"},
      {with([](Json& e) { e["type"] = "response"; }), "validation.invalid", "type", "type"},
      {with([](Json& e) { e["id"] = 7; }), "validation.invalid", "id", "numeric id"},
      {with([](Json& e) { e["operation"] = "session.get"; }), "validation.invalid", "operation", "operation"},
      {with([](Json& e) { e.erase("idempotency_key"); }), "validation.invalid", "idempotency_key", "no key"},
      {with([](Json& e) { e["idempotency_key"] = std::string(129, 'k'); }), "validation.invalid",
       "idempotency_key", "key of 129 bytes"},
      {with([](Json& e) { e["extra"] = true; }), "validation.invalid", "extra", "unknown envelope member"},
      {with([](Json& e) { e["params"]["workspace"] = "current"; }), "validation.invalid", "params.workspace",
       "unknown param"},
      {with([](Json& e) { e["params"].erase("session"); }), "validation.invalid", "params.session", "no session"},
      {with([](Json& e) { e["params"]["machine"] = "mach_0"; }), "selector.not_found", std::nullopt,
       "unknown machine"},
      {with([](Json& e) { e["params"].erase("event"); }), "validation.invalid", "params.event", "no event"},
      {event_with([](Json& v) { v["kind"] = ""; }), "validation.invalid", "params.event.kind", "empty kind"},
      {event_with([](Json& v) { v["producer_id"] = long_producer; }), "validation.invalid",
       "params.event.producer_id", "producer_id of 65 bytes"},
      {event_with([](Json& v) { v["sensitivity"] = "loud"; }), "validation.invalid", "params.event.sensitivity",
       "sensitivity outside the enum"},
      {event_with([](Json& v) { v["manifest_version"] = "1"; }), "validation.invalid",
       "params.event.manifest_version", "version as a string"},
      {event_with([](Json& v) { v["occurred_at_ms"] = 5; }), "validation.invalid", "params.event.occurred_at_ms",
       "decimal as a number"},
      {event_with([](Json& v) { v["subjects"][0].erase("id"); }), "validation.invalid", "params.event.subjects",
       "subject without id"},
      {event_with([](Json& v) { v.erase("payload"); }), "validation.invalid", "params.event.payload",
       "no payload"},
      {event_with([](Json& v) { v["note"] = "x"; }), "validation.invalid", "params.event.note",
       "member the closed type lacks"},
      {with([](Json& e) { e["params"]["event"] = "text"; }), "validation.invalid", "params.event",
       "event not an object"},
  };
  for (const auto& c : cases) {
    auto checked = check_append_request(c.line);
    ASSERT_FALSE(checked.request) << c.note;
    const auto& error = checked.request.error();
    EXPECT_EQ(error.code, c.code) << c.note;
    if (c.field) {
      // Stops the test before the lookup below when the member is missing.
      ASSERT_TRUE(error.details.contains("field")) << c.note;
      EXPECT_EQ(error.details["field"], *c.field) << c.note;
    } else {
      EXPECT_FALSE(error.details.contains("field")) << c.note;
    }
    EXPECT_FALSE(error.message.empty()) << c.note;
    expect_details_match_contract(error, c.note);
  }
}

TEST(CheckAppendRequest, EchoesTheRequestIdOnlyWhenItIsAString) {
  Json envelope = sample_envelope("request_9", "mutation_9", sample_event());
  // A wrong type makes the line a refusal while its id stays readable, so the id is expected back.
  // With the number 9 as id, or with text that is not JSON, the id to echo is null.
  envelope["type"] = "response";
  EXPECT_EQ(check_append_request(request_line(envelope)).id, Json("request_9"));
  envelope["id"] = 9;
  EXPECT_TRUE(check_append_request(request_line(envelope)).id.is_null());
  EXPECT_TRUE(check_append_request("nope\n").id.is_null());
}

// An array nested `depth` levels deep: [[...[]...]].
Json nested_array(int depth) {
  // The innermost array counts as level 1 and each round wraps one more around it: depth 3 runs
  // the loop twice and gives [[[]]], while depth 1 skips the loop and gives [].
  Json value = Json::array();
  for (int level = 1; level < depth; ++level) value = Json::array({std::move(value)});
  return value;
}

TEST(CheckAppendRequest, AcceptsEveryPayloadDepthTheHookSends) {
  // The hook sends payloads nested up to 127 levels as JSON inside params.event.payload.native:
  // the envelope, params, event and payload objects add four levels.
  static const struct {
    // Counted with the four objects around the array, 127 gives 131 levels and must pass, and 128
    // gives 132 and must fail.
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
    Json event = sample_event();
    event["payload"]["native"] = nested_array(c.payload_depth);
    auto checked = check_append_request(request_line("request_deep", "mutation_deep", event));
    EXPECT_EQ(checked.request.has_value(), c.accepted)
        << c.note << ": " << (checked.request ? "" : checked.request.error().message);
    EXPECT_EQ(checked.id, Json("request_deep")) << c.note;
    // The event is compared only when a request exists; if a case that should pass was refused,
    // the check above has already reported it and the loop goes on.
    if (c.accepted && checked.request) {
      EXPECT_TRUE(vesk_tui_core::json_equal(checked.request->event, event)) << c.note;
    }
  }
}

TEST(CheckAppendRequest, RefusalNamesTheIdWheneverItCanBeRead) {
  // The brackets balance, so the syntax is sound and depth is what the case is about: 200 levels,
  // past the 131 accepted in the test above.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  static const struct {
    std::string line;
    // Null when the line gives no usable id: none was reached, its value is incomplete or not a
    // string, or the top level is not an object.
    Json id;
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
      {R"({"id":)", nullptr, "cut short before the id's value"},
      {R"({"id":7 oops})" "\n", nullptr, "an id that is not a string"},
      {R"({"id":"request_8)" "\n", nullptr, "an id cut short"},
      {R"({"params":{"event":[[[)" "\n", nullptr, "cut short before any id"},
      {R"(["id","request_9")" "\n", nullptr, "not an object"},
      {"nope\n", nullptr, "not JSON at all"},
  };
  for (const auto& c : cases) {
    auto checked = check_append_request(c.line);
    ASSERT_FALSE(checked.request) << c.note;
    EXPECT_EQ(checked.id, c.id) << c.note;
    EXPECT_EQ(checked.request.error().code, "validation.invalid") << c.note;
  }
}

TEST(ResponseLines, AreOneCompactLineInTheResponseEnvelope) {
  // The whole line is compared as text, so member order matters: names come out sorted at each
  // level, with no spaces between them and one newline at the end.
  std::string ok = vesk_tui_server::ok_response_line(Json("request_1"), Json{{"replayed", false}});
  EXPECT_EQ(ok, R"({"id":"request_1","ok":true,"protocol":"vesk.protocol/2","result":{"replayed":false},)"
                R"("type":"response"})"
                "\n");
  // The two arguments end up in three places: "bad" as details.reason, "id" as details.field, and
  // both joined in the message.
  std::string error = vesk_tui_server::error_response_line(Json("request_1"), vesk_tui_server::validation_error("bad", "id"));
  EXPECT_EQ(error, R"({"error":{"code":"validation.invalid","details":{"field":"id","reason":"bad"},)"
                   R"("message":"invalid request: id: bad","retryable":false},"id":"request_1","ok":false,)"
                   R"("protocol":"vesk.protocol/2","type":"response"})"
                   "\n");
}

}  // namespace
