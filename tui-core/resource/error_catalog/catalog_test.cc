/*
 * Tests the embedded catalog at three levels: its raw bytes against the source file, the parsed
 * document's lists and cross-references, and the lookups that CATALOG offers. The tests of the
 * parsed document share the one that CATALOG.get() builds on first use, so none of them may depend
 * on being the first to load it. The death test calls parse_catalog directly, which leaves that
 * shared document and its parse count alone.
 */
#include "tui-core/resource/error_catalog/catalog.h"

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/json_literal.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/resource/scope.h"

namespace vesk_tui_core::resource {
namespace {

bool contains(const Json& object, std::string_view key) { return json_member(object, key) != nullptr; }

// Calls `visit` on every object nested anywhere in `value`.
void for_each_object(const Json& value, const std::function<void(const Json&)>& visit) {
  // Visits an object before what is nested in it. Both loops run for every kind of value, so a
  // scalar relies on items() and members() being empty.
  if (value.is_object()) visit(value);
  for (const Json& item : value.items()) for_each_object(item, visit);
  for (const JsonMember& member : value.members()) for_each_object(member.value, visit);
}

bool has_kind(const Json& object, const char* kind) {
  const Json* found = json_member(object, "kind");
  return found != nullptr && found->is_string() && found->str() == kind;
}

TEST(Catalog, EmbeddedTextIsTheSourceFileByteForByte) {
  const std::string bytes = vesk_test::read_file(VESK_SOURCE_DIR "/spec/resource-operations-v2.json");
  ASSERT_FALSE(bytes.empty()) << "cannot read the catalog in the source tree";
  EXPECT_EQ(catalog_text(), bytes);
}

TEST(Catalog, TextHoldsTheNineMembersInOrderAndOneTrailingNewline) {
  const std::string_view text = catalog_text();
  ASSERT_TRUE(text.starts_with("{\n"));
  EXPECT_TRUE(text.ends_with("\n}\n")) << "the document and exactly one line feed";
  static const char* const members[] = {"$schema", "schema_version", "protocol", "resource_scopes", "types",
                                        "generics", "errors", "operations", "local_operations"};
  // The text begins with a brace and a line feed, and each search string starts with a line feed,
  // so the first member is found at offset 1, already greater than 0.
  std::size_t previous = 0;
  for (const char* name : members) {
    // The line feed, two spaces and opening quote tie the match to a member at the outermost
    // indentation. They also keep the search for operations from stopping inside local_operations.
    const std::size_t at = text.find("\n  \"" + std::string(name) + "\": ");
    ASSERT_NE(at, std::string_view::npos) << name;
    EXPECT_GT(at, previous) << name << " out of order";
    previous = at;
  }
  const Json& doc = CATALOG.get();
  EXPECT_EQ(doc.size(), 9u);
  EXPECT_TRUE(json_equal(vesk_test::at(doc, {"$schema"}), Json::literal("./resource-operations-v2.schema.json")));
  EXPECT_TRUE(json_equal(vesk_test::at(doc, {"schema_version"}), Json::number(std::uint64_t{1})));
  EXPECT_TRUE(json_equal(vesk_test::at(doc, {"protocol"}), Json::literal("vesk.protocol/2")));
}

TEST(Catalog, ListsTheEighteenScopesInOrder) {
  const Json& scopes = vesk_test::at(CATALOG.get(), {"resource_scopes"});
  const std::vector<std::string> expected = {
      "machine", "session", "workspace", "screen", "pane", "tab", "terminal", "browser", "client",
      "split", "stream", "request", "notification", "agent", "frontend_projection", "pairing_request",
      "sidebar_view", "sidebar_plugin"};
  ASSERT_EQ(scopes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(json_equal(scopes.items()[i], Json::borrow(expected[i]))) << i;
    EXPECT_EQ(RESOURCE_SCOPES[i], expected[i]) << i;
  }
}

TEST(Catalog, ErrorsAreExactlyTheEighteenCodesWithTheirRetryableFlags) {
  static const std::map<std::string, bool> expected = {
      {"confirmation.required", false}, {"creation.conflict", false},     {"cursor.gap", true},
      {"cursor.invalid", false},        {"idempotency.conflict", false},  {"local.io", false},
      {"mutation.indeterminate", false}, {"operation.failed", false},     {"operation.unsupported", false},
      {"resource.not_found", false},    {"revision.conflict", true},      {"selector.ambiguous", false},
      {"selector.invalid", false},      {"selector.not_found", false},    {"selector.wrong_parent", false},
      {"terminal.closed", false},       {"transport.closed", true},       {"validation.invalid", false},
  };
  const Json& errors = vesk_test::at(CATALOG.get(), {"errors"});
  ASSERT_TRUE(errors.is_object());
  // Comparing whole maps reports a missing code, an additional one and a changed flag alike, and
  // does not depend on the order in the catalog.
  std::map<std::string, bool> actual;
  for (const JsonMember& member : errors.members()) {
    const std::string code(member.key());
    const Json& contract = member.value;
    ASSERT_TRUE(vesk_test::at(contract, {"retryable"}).is_boolean()) << code;
    ASSERT_TRUE(contains(contract, "details")) << code;
    actual[code] = vesk_test::at(contract, {"retryable"}).as_boolean();
  }
  EXPECT_EQ(actual, expected);
}

TEST(Catalog, DocumentInvariantsHold) {
  const Json& doc = CATALOG.get();
  const Json& types = vesk_test::at(doc, {"types"});
  ASSERT_TRUE(types.is_object());
  std::size_t refs = 0, objects = 0;
  for_each_object(doc, [&](const Json& object) {
    if (has_kind(object, "ref")) {
      ++refs;
      // ASSERT returns only from this lambda, so the walk continues with the next object after a
      // failure.
      ASSERT_TRUE(vesk_test::at(object, {"name"}).is_string()) << to_compact(object);
      EXPECT_TRUE(contains(types, vesk_test::at(object, {"name"}).str())) << "unresolved " << to_compact(object);
    }
    // An object type must say that extra is false. The matcher treats an absent extra as open, so
    // leaving it out would let unlisted members through.
    if (has_kind(object, "object")) {
      ++objects;
      EXPECT_TRUE(contains(object, "extra") && json_equal(vesk_test::at(object, {"extra"}), Json::boolean(false)))
          << "open object type " << to_compact(object);
    }
  });
  // Without these counts the checks above would pass on a document in which no ref or object type
  // was found.
  EXPECT_GT(refs, 0u);
  EXPECT_GT(objects, 0u);
  for (const JsonMember& type : types.members()) {
    // A named type that is itself no reference means following a ref takes one step, so the
    // matcher meets no chain or cycle.
    EXPECT_FALSE(has_kind(type.value, "ref")) << type.key() << " is a bare reference";
    EXPECT_TRUE(contains(type.value, "kind")) << type.key();
  }
  for (const char* group : {"operations", "local_operations"}) {
    ASSERT_TRUE(vesk_test::at(doc, {group}).is_object()) << group;
    for (const JsonMember& operation : vesk_test::at(doc, {group}).members()) {
      // An operation may list only codes defined under errors, or error_contract would return null
      // for them.
      for (const Json& code : vesk_test::at(operation.value, {"errors"}).items()) {
        ASSERT_TRUE(code.is_string()) << operation.key() << " lists " << to_compact(code);
        EXPECT_TRUE(contains(vesk_test::at(doc, {"errors"}), code.str())) << operation.key() << " lists " << code.str();
      }
    }
  }
  EXPECT_TRUE(contains(vesk_test::at(doc, {"operations"}), "session.journal.append"));
  EXPECT_TRUE(contains(vesk_test::at(doc, {"generics"}), "MutationResult"));
}

TEST(Catalog, LooksUpErrorsAndTypesByName) {
  const Json& first = CATALOG.get();
  EXPECT_EQ(&first, &CATALOG.get()) << "the same value on every access";
  ASSERT_NE(CATALOG.error_contract("cursor.gap"), nullptr);
  EXPECT_EQ(CATALOG.error_contract("cursor.gap"), json_member(vesk_test::at(first, {"errors"}), "cursor.gap"));
  // The two lookups read separate members, so a type name finds no error and an error code finds
  // no type.
  EXPECT_EQ(CATALOG.error_contract("Cursor"), nullptr);
  ASSERT_NE(CATALOG.type("Cursor"), nullptr);
  EXPECT_EQ(CATALOG.type("Cursor"), json_member(vesk_test::at(first, {"types"}), "Cursor"));
  EXPECT_EQ(CATALOG.type("cursor.gap"), nullptr);
  EXPECT_EQ(CATALOG.type(""), nullptr);
  // get() counts only in its one-time initialiser, so this is 1 whether or not earlier tests have
  // already loaded the catalog.
  EXPECT_EQ(catalog_parse_count(), 1u);
}

TEST(CatalogDeathTest, AnUnparsableDocumentStops) {
  static const char* const cases[] = {"{", "", "{} {}", "[1,]"};
  for (const char* text : cases) {
    // The call runs in a child process, which must abort after writing a single line: the prefix,
    // a reason of at least one character and a line feed.
    EXPECT_EXIT(parse_catalog(text), testing::KilledBySignal(SIGABRT),
                "^checked-in resource operation catalog: [^\n]+\n$")
        << text;
  }
}

}  // namespace
}  // namespace vesk_tui_core::resource
