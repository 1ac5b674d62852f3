#include "tui-core/resource/error_catalog/catalog.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui-core/resource/scope.h"

namespace vesk_tui_core::resource {
namespace {

// Calls `visit` on every object nested anywhere in `value`.
void for_each_object(const Json& value, const std::function<void(const Json&)>& visit) {
  if (value.is_object()) visit(value);
  if (value.is_object() || value.is_array()) {
    for (const Json& item : value) for_each_object(item, visit);
  }
}

bool has_kind(const Json& object, const char* kind) {
  auto it = object.find("kind");
  return it != object.end() && it->is_string() && *it == kind;
}

TEST(Catalog, EmbeddedTextIsTheSourceFileByteForByte) {
  std::ifstream file(VESK_SOURCE_DIR "/spec/resource-operations-v2.json", std::ios::binary);
  ASSERT_TRUE(file) << "cannot open the catalog in the source tree";
  std::ostringstream bytes;
  bytes << file.rdbuf();
  EXPECT_EQ(catalog_text(), bytes.str());
}

TEST(Catalog, TextHoldsTheNineMembersInOrderAndOneTrailingNewline) {
  const std::string_view text = catalog_text();
  ASSERT_TRUE(text.starts_with("{\n"));
  EXPECT_TRUE(text.ends_with("\n}\n")) << "the document and exactly one line feed";
  static const char* const members[] = {"$schema", "schema_version", "protocol", "resource_scopes", "types",
                                        "generics", "errors", "operations", "local_operations"};
  std::size_t previous = 0;
  for (const char* name : members) {
    const std::size_t at = text.find("\n  \"" + std::string(name) + "\": ");
    ASSERT_NE(at, std::string_view::npos) << name;
    EXPECT_GT(at, previous) << name << " out of order";
    previous = at;
  }
  const Json& doc = CATALOG.get();
  EXPECT_EQ(doc.size(), 9u);
  EXPECT_EQ(doc["$schema"], Json("./resource-operations-v2.schema.json"));
  EXPECT_TRUE(json_equal(doc["schema_version"], Json(std::uint64_t{1})));
  EXPECT_EQ(doc["protocol"], Json("vesk.protocol/2"));
}

TEST(Catalog, ListsTheEighteenScopesInOrder) {
  const Json& scopes = CATALOG.get()["resource_scopes"];
  const std::vector<std::string> expected = {
      "machine", "session", "workspace", "screen", "pane", "tab", "terminal", "browser", "client",
      "split", "stream", "request", "notification", "agent", "frontend_projection", "pairing_request",
      "sidebar_view", "sidebar_plugin"};
  ASSERT_EQ(scopes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(scopes[i], Json(expected[i])) << i;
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
  const Json& errors = CATALOG.get()["errors"];
  ASSERT_TRUE(errors.is_object());
  std::map<std::string, bool> actual;
  for (const auto& [code, contract] : errors.items()) {
    ASSERT_TRUE(contract["retryable"].is_boolean()) << code;
    ASSERT_TRUE(contract.contains("details")) << code;
    actual[code] = contract["retryable"].get<bool>();
  }
  EXPECT_EQ(actual, expected);
}

TEST(Catalog, DocumentInvariantsHold) {
  const Json& doc = CATALOG.get();
  const Json& types = doc["types"];
  ASSERT_TRUE(types.is_object());
  std::size_t refs = 0, objects = 0;
  for_each_object(doc, [&](const Json& object) {
    if (has_kind(object, "ref")) {
      ++refs;
      ASSERT_TRUE(object["name"].is_string()) << to_compact(object);
      EXPECT_TRUE(types.contains(object["name"].get<std::string>())) << "unresolved " << to_compact(object);
    }
    if (has_kind(object, "object")) {
      ++objects;
      EXPECT_TRUE(object.contains("extra") && json_equal(object["extra"], Json(false)))
          << "open object type " << to_compact(object);
    }
  });
  EXPECT_GT(refs, 0u);
  EXPECT_GT(objects, 0u);
  for (const auto& [name, type] : types.items()) {
    EXPECT_FALSE(has_kind(type, "ref")) << name << " is a bare reference";
    EXPECT_TRUE(type.contains("kind")) << name;
  }
  for (const char* group : {"operations", "local_operations"}) {
    ASSERT_TRUE(doc[group].is_object()) << group;
    for (const auto& [name, operation] : doc[group].items()) {
      for (const Json& code : operation["errors"]) {
        EXPECT_TRUE(doc["errors"].contains(code.get<std::string>())) << name << " lists " << code;
      }
    }
  }
  EXPECT_TRUE(doc["operations"].contains("session.journal.append"));
  EXPECT_TRUE(doc["generics"].contains("MutationResult"));
}

TEST(Catalog, LooksUpErrorsAndTypesByName) {
  const Json& first = CATALOG.get();
  EXPECT_EQ(&first, &CATALOG.get()) << "the same value on every access";
  ASSERT_NE(CATALOG.error_contract("cursor.gap"), nullptr);
  EXPECT_EQ(CATALOG.error_contract("cursor.gap"), &first["errors"]["cursor.gap"]);
  EXPECT_EQ(CATALOG.error_contract("Cursor"), nullptr);
  ASSERT_NE(CATALOG.type("Cursor"), nullptr);
  EXPECT_EQ(CATALOG.type("Cursor"), &first["types"]["Cursor"]);
  EXPECT_EQ(CATALOG.type("cursor.gap"), nullptr);
  EXPECT_EQ(CATALOG.type(""), nullptr);
  EXPECT_EQ(catalog_parse_count(), 1u);
}

TEST(CatalogDeathTest, AnUnparsableDocumentStops) {
  static const char* const cases[] = {"{", "", "{} {}", "[1,]"};
  for (const char* text : cases) {
    EXPECT_EXIT(parse_catalog(text), testing::KilledBySignal(SIGABRT),
                "^checked-in resource operation catalog: [^\n]+\n$")
        << text;
  }
}

}  // namespace
}  // namespace vesk_tui_core::resource
