/*
 * Tests how resource errors are built, refused, printed and carried in Error values. Tables of
 * JSON text drive the construction tests: valid rows go through make() in the test process, while
 * rows that must stop run as death tests and are matched by signal and message. The remaining
 * tests cover invalid_id(), the stream and diagnostic output, the trip through to_error() and
 * resource_error_of(), and the contract check called directly. They rely on the real catalog, so a
 * change to a code's contract there can call for new rows here.
 */
#include "tui-core/resource/resource_error.h"

#include <csignal>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/json_literal.h"
#include "tests/support/stop_regex.h"
#include "tui-core/error.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/resource/error_catalog/catalog.h"

namespace vesk_tui_core::resource {
namespace {

using vesk_test::exact_stop_regex;
using vesk_test::json;

// These are macros rather than constants because the tables splice them between raw string pieces,
// and only adjacent literals are joined by the compiler.
#define TERM_ID "term_0123456789abcdef0123456789abcdef"
#define PANE_A "pane_00000000000000000000000000000001"
#define PANE_B "pane_00000000000000000000000000000002"

// One valid error per code: together they pin the catalog contract of all eighteen.
TEST(ResourceErrorMake, BuildsErrorsThatSatisfyTheirContract) {
  // Codes with two rows show what their contract leaves open: "local.io" passes with and without
  // "path", "operation.unsupported" with and without "session", and "operation.failed" takes an
  // "extra" member holding nested values of mixed types. Empty text is accepted in some places,
  // such as the "reason" of "cursor.invalid" and the "selector" of "selector.invalid". Revisions
  // are decimal strings, tested up to 18446744073709551615, the largest unsigned 64-bit value.
  static const struct {
    const char* code;
    const char* details;
    bool retryable;
  } cases[] = {
      {"confirmation.required",
       R"({"confirmation_token":"t","revision":"12","closes_panes":[")" PANE_A R"(",")" PANE_B R"("]})", false},
      {"creation.conflict",
       R"({"correlation_key":"k","existing_operation":"a","requested_operation":"b",
           "existing_fingerprint":"f1","requested_fingerprint":"f2"})",
       false},
      {"cursor.gap",
       R"({"requested":{"generation":"g","revision":"1"},"current":{"generation":"g","revision":"9"},
           "oldest_revision":"5"})",
       true},
      {"cursor.invalid",
       R"({"requested":{"generation":"g","revision":"1"},"current":{"generation":"h","revision":"0"},
           "reason":""})",
       false},
      {"idempotency.conflict", R"({"idempotency_key":"k","committed_operation":"session.open"})", false},
      {"local.io", R"({"reason":"disk full"})", false},
      {"local.io", R"({"path":"/tmp/x","reason":"disk full"})", false},
      {"mutation.indeterminate",
       R"({"idempotency_key":"k","operation":"o","recovery":"inspect_state_then_retry_with_new_key"})", false},
      {"operation.failed", R"({"operation":"o","reason":"r"})", false},
      {"operation.failed", R"({"operation":"o","reason":"r","extra":{"any":[null,1.5,{"x":true}]}})", false},
      {"operation.unsupported", R"({"capability":"c","action":"restart_session"})", false},
      {"operation.unsupported", R"({"capability":"c","action":"restart_session","session":"s"})", false},
      {"resource.not_found", R"({"scope":"sidebar_plugin","id":"x"})", false},
      {"revision.conflict", R"({"expected":"3","actual":"18446744073709551615"})", true},
      {"selector.ambiguous", R"({"scope":"pane","selector":"p","candidates":["a","b"]})", false},
      {"selector.invalid", R"({"scope":"terminal","selector":"","reason":"r"})", false},
      {"selector.not_found", R"({"scope":"machine","selector":"m"})", false},
      {"selector.wrong_parent",
       R"({"scope":"browser","selector":"b","parent_scope":"tab","expected_parent":"t1","actual_parent":"t2"})",
       false},
      {"terminal.closed", R"({"terminal_id":")" TERM_ID R"("})", false},
      {"transport.closed", R"({"reason":"peer hung up"})", true},
      {"validation.invalid", R"({"reason":"r"})", false},
      {"validation.invalid", R"({"field":"event.kind","reason":"r"})", false},
  };
  for (const auto& c : cases) {
    const JsonDocument given = json(c.details);
    const Json& details = given.root();
    // make() takes ownership of its details, so it gets a clone; `details` still refers into
    // `given` and stays valid for the comparisons below.
    ResourceError error = ResourceError::make(c.code, "the message", given.clone(), c.retryable);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), "the message") << c.code;
    EXPECT_TRUE(json_equal(error.details(), details)) << c.code;
    EXPECT_EQ(error.retryable(), c.retryable) << c.code;
    EXPECT_TRUE(catalog_error_contract_matches(c.code, details, c.retryable)) << c.code;
    // The details are the ones just accepted, so only the flag can cause this refusal. For
    // "transport.closed" that means true passes and false does not.
    EXPECT_FALSE(catalog_error_contract_matches(c.code, details, !c.retryable)) << c.code << " with flipped flag";
  }
}

// Covers the second stop in make(): the codes here are all listed, so the process gets past the
// code check and fails on the contract.
TEST(ResourceErrorMakeDeathTest, StopsWhenDetailsOrFlagBreakTheContract) {
  // Each row departs from a valid error in one respect: a flipped flag, an extra or missing
  // member, a number where a string belongs, a leading zero in "04", a "ws_" prefix on a terminal
  // id, a list that is too short, a scope that is not allowed, an empty operation name, or null in
  // place of the object. The expected text lists members in name order, not input order:
  // {"reason":"x","errno":2} is printed as {"errno":2,"reason":"x"}.
  static const struct {
    const char* code;
    const char* details;
    bool retryable;
    const char* message;
  } cases[] = {
      {"transport.closed", R"({"reason":"x"})", false,
       R"(resource error "transport.closed" violates its catalog details or retryable contract: {"reason":"x"})"},
      {"local.io", R"({"reason":"x","errno":2})", false,
       R"(resource error "local.io" violates its catalog details or retryable contract: {"errno":2,"reason":"x"})"},
      {"local.io", R"({"path":"/p"})", false,
       R"(resource error "local.io" violates its catalog details or retryable contract: {"path":"/p"})"},
      {"revision.conflict", R"({"expected":"3","actual":4})", true,
       R"(resource error "revision.conflict" violates its catalog details or retryable contract: {"actual":4,"expected":"3"})"},
      {"revision.conflict", R"({"expected":"3","actual":"04"})", true,
       R"(resource error "revision.conflict" violates its catalog details or retryable contract: {"actual":"04","expected":"3"})"},
      {"terminal.closed", R"({"terminal_id":"ws_0123456789abcdef0123456789abcdef"})", false,
       R"(resource error "terminal.closed" violates its catalog details or retryable contract: {"terminal_id":"ws_0123456789abcdef0123456789abcdef"})"},
      {"confirmation.required", R"({"confirmation_token":"t","revision":"1","closes_panes":[]})", false,
       R"(resource error "confirmation.required" violates its catalog details or retryable contract: {"closes_panes":[],"confirmation_token":"t","revision":"1"})"},
      {"selector.ambiguous", R"({"scope":"pane","selector":"p","candidates":["a"]})", false,
       R"(resource error "selector.ambiguous" violates its catalog details or retryable contract: {"candidates":["a"],"scope":"pane","selector":"p"})"},
      {"resource.not_found", R"({"scope":"request","id":"x"})", false,
       R"(resource error "resource.not_found" violates its catalog details or retryable contract: {"id":"x","scope":"request"})"},
      {"selector.wrong_parent",
       R"({"scope":"terminal","selector":"s","parent_scope":"terminal","expected_parent":"a","actual_parent":"b"})",
       false,
       R"(resource error "selector.wrong_parent" violates its catalog details or retryable contract: {"actual_parent":"b","expected_parent":"a","parent_scope":"terminal","scope":"terminal","selector":"s"})"},
      {"creation.conflict",
       R"({"correlation_key":"k","existing_operation":"","requested_operation":"b","existing_fingerprint":"f","requested_fingerprint":"g"})",
       false,
       R"(resource error "creation.conflict" violates its catalog details or retryable contract: {"correlation_key":"k","existing_fingerprint":"f","existing_operation":"","requested_fingerprint":"g","requested_operation":"b"})"},
      {"transport.closed", "null", true,
       R"(resource error "transport.closed" violates its catalog details or retryable contract: null)"},
  };
  for (const auto& c : cases) {
    // EXPECT_EXIT runs the statement in a child process, so the abort does not end the loop. The
    // child has to die by SIGABRT; an ordinary exit with the right message would still fail the
    // test.
    EXPECT_EXIT(ResourceError::make(c.code, "m", json(c.details), c.retryable), testing::KilledBySignal(SIGABRT),
                exact_stop_regex(c.message))
        << c.code << " " << c.details;
  }
}

// Here the details and flag would satisfy "transport.closed", so the code alone is to blame, and
// the message is the one from the list check rather than the contract one.
TEST(ResourceErrorMakeDeathTest, StopsOnAnUnlistedCodeBeforeConsultingTheCatalog) {
  // The list is compared byte for byte: a capital letter or a trailing space is enough to miss it,
  // and the empty code is refused like any other. The last row has a quote and a newline in the
  // code, which the message must show escaped.
  static const struct {
    std::string code;
    const char* message;
  } cases[] = {
      {"no.such.code", R"(resource error code "no.such.code" is absent from spec/resource-operations-v2.json)"},
      {"", R"(resource error code "" is absent from spec/resource-operations-v2.json)"},
      {"Transport.closed", R"(resource error code "Transport.closed" is absent from spec/resource-operations-v2.json)"},
      {"transport.closed ", R"(resource error code "transport.closed " is absent from spec/resource-operations-v2.json)"},
      {"a\"b\n", R"(resource error code "a\"b\n" is absent from spec/resource-operations-v2.json)"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(ResourceError::make(c.code, "m", json(R"({"reason":"x"})"), true), testing::KilledBySignal(SIGABRT),
                exact_stop_regex(c.message))
        << c.code;
  }
}

TEST(ResourceErrorInvalidId, EscapesTheValueInTheMessageOnlyAndNamesTheScope) {
  static const struct {
    const char* type;
    std::string value;
    const char* message;
    const char* details;
  } cases[] = {
      // The one construction this program performs, with a one-letter value.
      {"TerminalPublicId", "x", R"(invalid TerminalPublicId "x")",
       R"({"reason":"invalid TerminalPublicId resource identity","scope":"terminal","selector":"x"})"},
      {"TerminalPublicId", "", R"(invalid TerminalPublicId "")",
       R"({"reason":"invalid TerminalPublicId resource identity","scope":"terminal","selector":""})"},
      {"TerminalPublicId", "a\"b\\c\nd", R"(invalid TerminalPublicId "a\"b\\c\nd")",
       R"({"reason":"invalid TerminalPublicId resource identity","scope":"terminal","selector":"a\"b\\c\nd"})"},
      {"TerminalPublicId", "bell\x07", R"(invalid TerminalPublicId "bell\u{7}")",
       R"({"reason":"invalid TerminalPublicId resource identity","scope":"terminal","selector":"bell\u0007"})"},
      {"TerminalPublicId", "caf\xc3\xa9", "invalid TerminalPublicId \"caf\xc3\xa9\"",
       "{\"reason\":\"invalid TerminalPublicId resource identity\",\"scope\":\"terminal\",\"selector\":\"caf\xc3\xa9\"}"},
      {"WorkspacePublicId", "w", R"(invalid WorkspacePublicId "w")",
       R"({"reason":"invalid WorkspacePublicId resource identity","scope":"workspace","selector":"w"})"},
      {"panes", "p", R"(invalid panes "p")", R"({"reason":"invalid panes resource identity","scope":"pane","selector":"p"})"},
  };
  for (const auto& c : cases) {
    ResourceError error = ResourceError::invalid_id(c.type, c.value);
    EXPECT_EQ(error.code(), "selector.invalid") << c.message;
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(to_compact(error.details()), c.details) << c.message;
    // The line above compares printed JSON, where escapes are added by the writer. Reading the
    // member back shows that the stored selector is the unescaped value.
    EXPECT_EQ(vesk_test::text_at(error.details(), {"selector"}), c.value) << c.message;
    EXPECT_FALSE(error.retryable()) << c.message;
  }
}

// The stop comes from the scope lookup at the start of invalid_id(), before make() is reached, so
// the message speaks of the scope and not of a code or contract.
TEST(ResourceErrorInvalidIdDeathTest, StopsOnATypeNameWithoutAScope) {
  EXPECT_EXIT(ResourceError::invalid_id("RequestPublicId", "x"), testing::KilledBySignal(SIGABRT),
              exact_stop_regex(R"(unknown catalog resource scope "RequestPublicId")"));
  EXPECT_EXIT(ResourceError::invalid_id("request", "x"), testing::KilledBySignal(SIGABRT),
              exact_stop_regex(R"(unknown catalog resource scope "request")"));
}

TEST(ResourceErrorDisplay, ShowsOnlyTheMessageWhateverWidthIsAsked) {
  ResourceError error = ResourceError::invalid_id("TerminalPublicId", "x");
  std::ostringstream out;
  // Both widths are still pending when the error is written. If the operator left them set, they
  // would land on the "|" that follows: 59 stars before the first one and 39 after the second.
  out << std::setw(60) << std::setfill('*') << std::right << error << "|" << std::left << std::setw(40) << error
      << "|";
  EXPECT_EQ(out.str(), R"(invalid TerminalPublicId "x"|invalid TerminalPublicId "x"|)");
}

TEST(ResourceErrorDisplay, DiagnosticNamesTheFourFieldsInOrder) {
  ResourceError error = ResourceError::invalid_id("TerminalPublicId", "x");
  // The message already contains quotes around x, so quoting it again yields \"x\" in the output.
  // The details appear as plain compact JSON and are not quoted a second time.
  EXPECT_EQ(error.diagnostic(),
            R"(ResourceError { code: "selector.invalid", message: "invalid TerminalPublicId \"x\"", )"
            R"(details: {"reason":"invalid TerminalPublicId resource identity","scope":"terminal","selector":"x"}, )"
            R"(retryable: false })");
}

TEST(ResourceErrorDisplay, TravelsInsideAnErrorValueShowingItsMessage) {
  // The resource error sits one level down, as the cause of an outer error with its own text;
  // chain() joins the two messages with a colon.
  Error wrapped("normalise hook", to_error(ResourceError::invalid_id("TerminalPublicId", "x")));
  EXPECT_EQ(wrapped.chain(), R"(normalise hook: invalid TerminalPublicId "x")");
  // A fatal assertion, because the next line dereferences the same result and a null there would
  // crash the test program instead of reporting a failure.
  ASSERT_NE(resource_error_of(*wrapped.cause()), nullptr);
  EXPECT_EQ(resource_error_of(*wrapped.cause())->code(), "selector.invalid");
  // The outer error carries no detail of its own, and the lookup does not descend into causes, so
  // callers have to walk to the right level themselves.
  EXPECT_EQ(resource_error_of(wrapped), nullptr);
}

// Called directly, the check reports a mismatch as false and leaves the process running, unlike
// make().
TEST(CatalogErrorContractMatches, RejectsUnknownCodesAndMismatchedFlags) {
  const JsonDocument document = json(R"({"reason":"x"})");
  const Json& reason = document.root();
  EXPECT_TRUE(catalog_error_contract_matches("transport.closed", reason, true));
  EXPECT_FALSE(catalog_error_contract_matches("transport.closed", reason, false));
  // An unknown code is tried with both flag values, so that the refusal cannot be put down to the
  // flag.
  EXPECT_FALSE(catalog_error_contract_matches("no.such.code", reason, true));
  EXPECT_FALSE(catalog_error_contract_matches("no.such.code", reason, false));
  EXPECT_FALSE(catalog_error_contract_matches("", reason, false));
}

// The two errors reach the catalog by different routes, one through invalid_id() and one straight
// through make(). Their values are dropped, since only the loading matters here.
TEST(ResourceErrorMake, TwoErrorsInOneProcessParseTheCatalogOnce) {
  ResourceError::invalid_id("TerminalPublicId", "a");
  ResourceError::make("transport.closed", "closed", json(R"({"reason":"x"})"), true);
  // The count belongs to the whole process, so it must be one whether or not earlier tests already
  // loaded the catalog. Death tests do not add to it, because their statements run in child
  // processes.
  EXPECT_EQ(catalog_parse_count(), 1u);
}

}  // namespace
}  // namespace vesk_tui_core::resource
