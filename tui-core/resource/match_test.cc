/*
 * Runs the catalog matcher over tables of JSON text, a value against a type description, and
 * checks both of its answers. The CatalogValueMatches tables go through expect_cases, which
 * compares the yes or no with the row and requires catalog_value_mismatch to agree. The
 * CatalogValueMismatch tests then look at what the explaining walk reports: path, fault and
 * reason. Rows that use a ref resolve it in the embedded catalog, so they depend on its contents
 * as well as on the matcher.
 */
#include "tui-core/resource/match.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/json_literal.h"

namespace vesk_tui_core::resource {
namespace {

using vesk_test::json;

// One row of a table. value and type are JSON text, parsed anew for each row, and note names the
// row in a failure message.
struct MatchCase {
  const char* value;
  const char* type;
  bool expected;
  const char* note;
};

// Every row also holds for the explaining walk: it finds a mismatch exactly when the answer is no.
void expect_cases(const MatchCase* begin, const MatchCase* end) {
  for (const MatchCase* c = begin; c != end; ++c) {
    const JsonDocument value = json(c->value);
    const JsonDocument type = json(c->type);
    EXPECT_EQ(catalog_value_matches(value.root(), type.root()), c->expected)
        << c->note << ": " << c->value << " against " << c->type;
    const auto mismatch = catalog_value_mismatch(value.root(), type.root());
    EXPECT_EQ(mismatch.has_value(), !c->expected)
        << c->note << ": the explaining walk " << (mismatch ? "says why not: " + mismatch->reason : "finds no fault");
  }
}

// Needs a real array, whose length std::begin and std::end take from its type; a pointer to rows
// will not compile.
#define EXPECT_CASES(cases) expect_cases(std::begin(cases), std::end(cases))

TEST(CatalogValueMatches, UnrecognisedTypesMatchNothing) {
  // walk accepts a type only through a kind it handles: ref, primitive, enum, array, map, object
  // or resource_id. Other kinds end in a refusal, and a type that is not an object reads as having
  // no kind. The nullable and union rows wrap the json primitive, which takes any value, so their
  // failure shows that the matcher does not look inside the wrapper.
  static const MatchCase cases[] = {
      {"null", "null", false, "null type"},
      {"1", "{}", false, "no kind"},
      {"1", R"({"kind":5})", false, "non-string kind"},
      {"1", R"({"kind":"Primitive","name":"json"})", false, "kind is case-sensitive"},
      {"1", R"(["primitive"])", false, "array as type"},
      {"null", R"({"kind":"nullable","value":{"kind":"primitive","name":"json"}})", false, "nullable: null"},
      {"{}", R"({"kind":"nullable","value":{"kind":"primitive","name":"json"}})", false, "nullable: object"},
      {"[]", R"({"kind":"nullable","value":{"kind":"primitive","name":"json"}})", false, "nullable: array"},
      {"1", R"({"kind":"union","variants":[{"kind":"primitive","name":"json"}]})", false, "union"},
      {"{}", R"({"kind":"union","variants":[{"kind":"primitive","name":"json"}]})", false, "union: object"},
      {R"("term_0123456789abcdef0123456789abcdef")", R"({"kind":"selector","resource":"terminal"})", false,
       "selector"},
      {"1", R"({"kind":"apply","name":"MutationResult","arguments":[]})", false, "apply"},
      {"1", R"({"kind":"parameter","name":"T"})", false, "parameter"},
      {"1", R"({"kind":"primitive"})", false, "primitive without name"},
      {"1", R"({"kind":"primitive","name":1})", false, "primitive with non-string name"},
  };
  EXPECT_CASES(cases);
}

TEST(CatalogValueMatches, Primitives) {
  // uint32 and uint64 rest on json_as_u64, which gives nothing for -1, 1.0 or the string form;
  // uint32 then adds its own limit, so 4294967295 passes and 4294967296 does not. A decimal must
  // be a string without leading zeros or spaces, within the range of uint64. Names the matcher
  // does not know, such as uint16, refuse even a plausible value, and the minimum of 5 in one row
  // is ignored, so 1 passes.
  static const MatchCase cases[] = {
      {"null", R"({"kind":"primitive","name":"json"})", true, "json: null"},
      {"-1.5", R"({"kind":"primitive","name":"json"})", true, "json: number"},
      {R"([{"a":[]}])", R"({"kind":"primitive","name":"json"})", true, "json: array"},
      {R"({"a":1})", R"({"kind":"primitive","name":"json"})", true, "json: object"},
      {"true", R"({"kind":"primitive","name":"boolean"})", true, "boolean true"},
      {"false", R"({"kind":"primitive","name":"boolean"})", true, "boolean false"},
      {"0", R"({"kind":"primitive","name":"boolean"})", false, "boolean: number"},
      {R"("true")", R"({"kind":"primitive","name":"boolean"})", false, "boolean: string"},
      {"4294967295", R"({"kind":"primitive","name":"uint32"})", true, "uint32 max"},
      {"0", R"({"kind":"primitive","name":"uint32"})", true, "uint32 zero"},
      {"4294967296", R"({"kind":"primitive","name":"uint32"})", false, "uint32 max + 1"},
      {"-1", R"({"kind":"primitive","name":"uint32"})", false, "uint32 negative"},
      {"1.0", R"({"kind":"primitive","name":"uint32"})", false, "uint32 float form"},
      {R"("1")", R"({"kind":"primitive","name":"uint32"})", false, "uint32 string"},
      {"1", R"({"kind":"primitive","name":"uint32","minimum":5})", true, "minimum is never consulted"},
      {"18446744073709551615", R"({"kind":"primitive","name":"uint64"})", true, "uint64 max"},
      {"18446744073709551616", R"({"kind":"primitive","name":"uint64"})", false, "beyond uint64 reads as float"},
      {"-1", R"({"kind":"primitive","name":"uint64"})", false, "uint64 negative"},
      {"1", R"({"kind":"primitive","name":"uint16"})", false, "uint16 unknown to the matcher"},
      {"1", R"({"kind":"primitive","name":"int32"})", false, "int32 unknown to the matcher"},
      {"1.5", R"({"kind":"primitive","name":"float64"})", false, "float64 unknown to the matcher"},
      {R"("AA==")", R"({"kind":"primitive","name":"base64"})", false, "base64 unknown to the matcher"},
      {R"("x")", R"({"kind":"primitive","name":"String"})", false, "primitive name is case-sensitive"},
      {R"("0")", R"({"kind":"primitive","name":"decimal"})", true, "decimal zero"},
      {R"("18446744073709551615")", R"({"kind":"primitive","name":"decimal"})", true, "decimal max"},
      {R"("18446744073709551616")", R"({"kind":"primitive","name":"decimal"})", false, "decimal max + 1"},
      {R"("01")", R"({"kind":"primitive","name":"decimal"})", false, "decimal leading zero"},
      {R"(" 1")", R"({"kind":"primitive","name":"decimal"})", false, "decimal leading space"},
      {R"("")", R"({"kind":"primitive","name":"decimal"})", false, "decimal empty"},
      {"5", R"({"kind":"primitive","name":"decimal"})", false, "decimal as JSON number"},
  };
  EXPECT_CASES(cases);
}

TEST(CatalogValueMatches, StringLengthsAreBytesAndBoundsCountOnlyAsNonNegativeIntegers) {
  // Lengths come from str().size(), so U+00E9, stored as C3 A9, uses up a maximum of 2 and one
  // more letter makes 3. A bound that count() cannot read as a non-negative integer is treated as
  // absent: with max_length 2.5 or the string 2, abc passes. A maximum of 0 is still a bound,
  // which the empty string meets.
  static const MatchCase cases[] = {
      {R"("")", R"({"kind":"primitive","name":"string","min_length":1,"max_length":2})", false, "empty below 1"},
      {"\"\xc3\xa9\"", R"({"kind":"primitive","name":"string","min_length":1,"max_length":2})", true,
       "U+00E9 is two bytes"},
      {"\"\xc3\xa9x\"", R"({"kind":"primitive","name":"string","min_length":1,"max_length":2})", false,
       "U+00E9 and a letter are three bytes"},
      {R"("abc")", R"({"kind":"primitive","name":"string","min_length":1,"max_length":2})", false, "three letters"},
      {R"("ab")", R"({"kind":"primitive","name":"string","min_length":1,"max_length":2})", true, "at the maximum"},
      {R"("")", R"({"kind":"primitive","name":"string"})", true, "no bounds"},
      {"null", R"({"kind":"primitive","name":"string"})", false, "null is not a string"},
      {"1", R"({"kind":"primitive","name":"string"})", false, "number is not a string"},
      {R"("")", R"({"kind":"primitive","name":"string","min_length":-1})", true, "negative bound ignored"},
      {R"("")", R"({"kind":"primitive","name":"string","min_length":1.0})", true, "float bound ignored"},
      {R"("abc")", R"({"kind":"primitive","name":"string","max_length":"2"})", true, "string bound ignored"},
      {R"("abc")", R"({"kind":"primitive","name":"string","max_length":null})", true, "null bound ignored"},
      {R"("abc")", R"({"kind":"primitive","name":"string","max_length":2.5})", true, "fractional bound ignored"},
      {R"("")", R"({"kind":"primitive","name":"string","max_length":0})", true, "zero maximum admits empty"},
  };
  EXPECT_CASES(cases);
}

TEST(CatalogValueMatches, EnumUsesJsonEqualityKeepingNumberFormsApart) {
  // json_equal decides, so 1 and 1.0 differ, at the top level and inside a structure alike.
  // Without an array of values nothing can match, and an empty array gives the same answer by
  // running out of candidates.
  static const MatchCase cases[] = {
      {R"("restart_session")", R"({"kind":"enum","values":["restart_session"]})", true, "listed"},
      {R"("Restart_session")", R"({"kind":"enum","values":["restart_session"]})", false, "capitalised"},
      {R"("b")", R"({"kind":"enum","values":["a","b"]})", true, "second value"},
      {R"("a")", R"({"kind":"enum","values":[]})", false, "empty list"},
      {R"("a")", R"({"kind":"enum","values":"a"})", false, "values not an array"},
      {R"("a")", R"({"kind":"enum"})", false, "values absent"},
      {"1", R"({"kind":"enum","values":[1]})", true, "same integer"},
      {"1.0", R"({"kind":"enum","values":[1]})", false, "float against integer"},
      {"1", R"({"kind":"enum","values":[1.0]})", false, "integer against float"},
      {"-1", R"({"kind":"enum","values":[-1]})", true, "negative integer"},
      {"1", R"({"kind":"enum","values":["1"]})", false, "number against string"},
      {"null", R"({"kind":"enum","values":[null]})", true, "null equals null"},
      {R"({"a":[1]})", R"({"kind":"enum","values":[{"a":[1]}]})", true, "structured value"},
      {R"({"a":[1.0]})", R"({"kind":"enum","values":[{"a":[1]}]})", false, "nested number form differs"},
  };
  EXPECT_CASES(cases);
}

TEST(CatalogValueMatches, ArraysAndMaps) {
  // The size is checked before the elements. A missing items type reads as null, which refuses
  // whatever it is given, but walk is called once per element: an empty array does not reach it
  // and passes, while [1] fails. A map without values refuses its one member in the same way. Map
  // keys are not checked, so a key with a space is accepted.
  static const MatchCase cases[] = {
      {R"(["a"])", R"({"kind":"array","items":{"kind":"primitive","name":"string"},"min_items":2})", false,
       "one below min_items"},
      {R"(["a","b"])", R"({"kind":"array","items":{"kind":"primitive","name":"string"},"min_items":2})", true,
       "at min_items"},
      {R"(["a",1])", R"({"kind":"array","items":{"kind":"primitive","name":"string"}})", false,
       "second element fails"},
      {R"([1,2,3])", R"({"kind":"array","items":{"kind":"primitive","name":"uint32"},"max_items":2})", false,
       "above max_items"},
      {R"([1,2,3])", R"({"kind":"array","items":{"kind":"primitive","name":"uint32"},"max_items":-2})", true,
       "negative max_items ignored"},
      {"[]", R"({"kind":"array","items":{"kind":"primitive","name":"uint32"}})", true, "empty array"},
      {"[]", R"({"kind":"array"})", true, "no items type: empty array passes"},
      {"[1]", R"({"kind":"array"})", false, "no items type: any element fails"},
      {R"({"0":1})", R"({"kind":"array","items":{"kind":"primitive","name":"json"}})", false, "object as array"},
      {"{}", R"({"kind":"map","values":{"kind":"primitive","name":"uint32"}})", true, "empty map"},
      {R"({"a":1,"B c":2})", R"({"kind":"map","values":{"kind":"primitive","name":"uint32"}})", true,
       "free keys"},
      {R"({"a":1,"b":"x"})", R"({"kind":"map","values":{"kind":"primitive","name":"uint32"}})", false,
       "one value fails"},
      {"[1]", R"({"kind":"map","values":{"kind":"primitive","name":"json"}})", false, "array as map"},
      {R"({"a":1})", R"({"kind":"map"})", false, "no values type"},
  };
  EXPECT_CASES(cases);
}

TEST(CatalogValueMatches, Objects) {
  // Closed, with one required and one optional member: extra is the boolean false, so only name
  // and note are allowed.
  const char* closed = R"({"kind":"object","extra":false,"fields":{
      "name":{"required":true,"type":{"kind":"primitive","name":"string"}},
      "note":{"required":false,"type":{"kind":"primitive","name":"string"}}}})";
  // Open, because extra is absent; members beyond name are let through unchecked.
  const char* open = R"({"kind":"object","fields":{"name":{"required":true,"type":{"kind":"primitive","name":"string"}}}})";
  // Both flags count only as real booleans. extra given as the string false leaves the object
  // open, and required given as the string true leaves the field optional. An optional field that
  // is present must still match its type, and a field description without a type refuses whatever
  // value is given. fields must be an object, though it may be empty.
  const MatchCase cases[] = {
      {R"({"name":"a","note":"b"})", closed, true, "all members"},
      {R"({"name":"a"})", closed, true, "optional member absent"},
      {R"({"note":"b"})", closed, false, "required member absent"},
      {R"({"name":null})", closed, false, "required string given as null"},
      {R"({"name":"a","other":1})", closed, false, "unlisted member with extra false"},
      {R"({"name":"a","note":1})", closed, false, "optional member of the wrong type"},
      {R"(["name"])", closed, false, "array as object"},
      {R"({"name":"a","other":1})", open, true, "extra absent allows more members"},
      {R"({"name":"a","other":1})",
       R"({"kind":"object","extra":"false","fields":{"name":{"required":true,"type":{"kind":"primitive","name":"string"}}}})",
       true, "extra must be exactly false to close the object"},
      {"{}", R"({"kind":"object","extra":false,"fields":{"name":{"required":"true","type":{"kind":"primitive","name":"string"}}}})",
       true, "required must be exactly true"},
      {"{}", R"({"kind":"object","extra":false,"fields":{"name":{"type":{"kind":"primitive","name":"string"}}}})",
       true, "required absent makes the field optional"},
      {R"({"name":"a"})", R"({"kind":"object","extra":false,"fields":{"name":{"required":true}}})", false,
       "present member with no type"},
      {"{}", R"({"kind":"object","extra":false})", false, "no fields"},
      {"{}", R"({"kind":"object","extra":false,"fields":[]})", false, "fields not an object"},
      {"{}", R"({"kind":"object","extra":false,"fields":{}})", true, "empty object, no fields"},
  };
  EXPECT_CASES(cases);
}

TEST(CatalogValueMatches, ResourceIdsAndReferences) {
  // A resource id must be a string of the kind the type names: the ws_ id is refused for terminal
  // even though its digits are well formed. The ref rows load the embedded catalog and rely on its
  // JsonValue, Cursor and JournalSensitivity types. Cursor takes its revision as a string, so "3"
  // passes and 3 fails, and it is closed, so the member x is refused.
  static const MatchCase cases[] = {
      {R"("term_0123456789abcdef0123456789abcdef")", R"({"kind":"resource_id","resource":"terminal"})", true,
       "terminal id"},
      {R"("term_0123456789abcdEf0123456789abcdef")", R"({"kind":"resource_id","resource":"terminal"})", false,
       "upper-case hex letter"},
      {R"("ws_0123456789abcdef0123456789abcdef")", R"({"kind":"resource_id","resource":"terminal"})", false,
       "workspace id"},
      {"5", R"({"kind":"resource_id","resource":"terminal"})", false, "number"},
      {"null", R"({"kind":"resource_id","resource":"terminal"})", false, "null"},
      {R"("term_0123456789abcdef0123456789abcdef")", R"({"kind":"resource_id","resource":["terminal"]})", false,
       "resource not a string"},
      {R"("term_0123456789abcdef0123456789abcdef")", R"({"kind":"resource_id"})", false, "resource absent"},
      {"1", R"({"kind":"ref","name":"NoSuchType"})", false, "ref to a missing type"},
      {"1", R"({"kind":"ref","name":7})", false, "ref name not a string"},
      {"null", R"({"kind":"ref","name":"JsonValue"})", true, "JsonValue accepts null"},
      {R"({"x":[1.5]})", R"({"kind":"ref","name":"JsonValue"})", true, "JsonValue accepts an object"},
      {R"({"generation":"g","revision":"3"})", R"({"kind":"ref","name":"Cursor"})", true, "Cursor"},
      {R"({"generation":"g","revision":3})", R"({"kind":"ref","name":"Cursor"})", false, "Cursor revision number"},
      {R"({"generation":"","revision":"3"})", R"({"kind":"ref","name":"Cursor"})", false,
       "Cursor empty generation"},
      {R"({"generation":"g","revision":"3","x":1})", R"({"kind":"ref","name":"Cursor"})", false,
       "Cursor is closed"},
      {R"(["public","secret"])", R"({"kind":"array","items":{"kind":"ref","name":"JournalSensitivity"}})", true,
       "ref inside array items"},
      {R"(["private"])", R"({"kind":"array","items":{"kind":"ref","name":"JournalSensitivity"}})", false,
       "unknown sensitivity"},
  };
  EXPECT_CASES(cases);
}

TEST(CatalogValueMatches, IntegersBuiltInCodeKeepTheirMeaning) {
  // The values here are built from C++ types and not parsed from text. A signed 5 is accepted like
  // an unsigned number, -5 is not, and 5.0 stays a float although it is whole.
  const JsonDocument uint32_type = json(R"({"kind":"primitive","name":"uint32"})");
  EXPECT_TRUE(catalog_value_matches(Json::number(std::int64_t{5}), uint32_type.root()))
      << "non-negative int built from a signed type";
  EXPECT_FALSE(catalog_value_matches(Json::number(std::int64_t{-5}), uint32_type.root()));
  EXPECT_TRUE(catalog_value_matches(Json::number(std::uint64_t{4294967295}), uint32_type.root()));
  EXPECT_FALSE(catalog_value_matches(Json::number(5.0), uint32_type.root()));
  const JsonDocument bounded = json(R"({"kind":"primitive","name":"string"})");
  // bounded is const, so the bound is set on a clone, using the clone's own arena for the new
  // member.
  JsonDocument with_signed_bound = bounded.clone();
  with_signed_bound.root().set(with_signed_bound.arena(), "max_length",
                               Json::number(std::int64_t{1}));  // signed int, still a count
  // ab has 2 bytes against a maximum of 1. Had the signed bound been ignored, as negative and
  // float bounds are, the value would match.
  EXPECT_FALSE(catalog_value_matches(Json::literal("ab"), with_signed_bound.root()));
}

// Steps are separated only from the second on, so 1 and note give 1/note, and an empty path, where
// the value itself is at fault, gives an empty string.
std::string joined(const std::vector<std::string>& path) {
  std::string text;
  for (const std::string& step : path) text += (text.empty() ? "" : "/") + step;
  return text;
}

TEST(CatalogValueMismatch, NamesThePathToTheFirstFaultAndWhy) {
  using Fault = CatalogMismatch::Fault;
  // Like the closed type in the Objects test, but with bounds on name, so that the reason has
  // numbers to show.
  const char* closed = R"({"kind":"object","extra":false,"fields":{
      "name":{"required":true,"type":{"kind":"primitive","name":"string","min_length":1,"max_length":64}},
      "note":{"required":false,"type":{"kind":"primitive","name":"string"}}}})";
  const std::string list_of_closed = std::string(R"({"kind":"array","items":)") + closed + "}";
  // Two nested containers: a failing flag passes through the array and then the map on its way
  // back, adding a step at each.
  const char* map_of_flags =
      R"({"kind":"map","values":{"kind":"array","items":{"kind":"primitive","name":"boolean"},"max_items":2}})";
  // The walk adds steps on the way back, innermost first, and catalog_value_mismatch reverses
  // them: for the second list element, note and then 1 become 1/note. A value that fails a
  // container's own bounds gets no index, so three flags against a maximum of 2 are reported at k.
  // In a closed object unlisted members are looked for before the listed fields are walked, so zzz
  // is reported and not note. Only a ref sets the type name used in a reason, hence "an object" in
  // one row and "a JournalSubject object" in another.
  const struct {
    std::string value;
    std::string type;
    std::string path;  // steps joined by "/"
    Fault fault;
    std::string reason;
    const char* note;
  } cases[] = {
      {R"({"name":"a","other":1})", closed, "other", Fault::UnexpectedMember, "unexpected member", "unlisted member"},
      {R"({"note":"b"})", closed, "name", Fault::MissingMember, "missing required member", "required member absent"},
      {R"({"name":""})", closed, "name", Fault::Value, "must be a string of 1 to 64 bytes", "string too short"},
      {R"({"zzz":1,"note":2})", closed, "zzz", Fault::UnexpectedMember, "unexpected member",
       "an unlisted member is found before a listed member of the wrong type"},
      {R"([{"name":"a"},{"name":"b","note":7}])", list_of_closed, "1/note", Fault::Value, "must be a string",
       "an array index, then a member"},
      {R"([{"name":"a"},{}])", list_of_closed, "1/name", Fault::MissingMember, "missing required member",
       "a missing member below an index"},
      {R"({"k":[true,5]})", map_of_flags, "k/1", Fault::Value, "must be a boolean", "a map key, then an index"},
      {R"({"k":[true,true,true]})", map_of_flags, "k", Fault::Value, "must be an array of at most 2 items",
       "array bounds"},
      {"5", closed, "", Fault::Value, "must be an object", "an object type met directly"},
      {R"("text")", R"({"kind":"ref","name":"JournalSubject"})", "", Fault::Value, "must be a JournalSubject object",
       "an object type reached through a reference is named"},
      {R"({"subjects":[{"kind":"terminal"}]})",
       R"({"kind":"map","values":{"kind":"array","items":{"kind":"ref","name":"JournalSubject"}}})", "subjects/0/id",
       Fault::MissingMember, "missing required member", "a catalog type inside inline ones"},
      {"4294967296", R"({"kind":"primitive","name":"uint32"})", "", Fault::Value,
       "must be an integer from 0 to 4294967295", "uint32 beyond its range"},
      {R"("ws_0123456789abcdef0123456789abcdef")", R"({"kind":"resource_id","resource":"terminal"})", "",
       Fault::Value, "must be a terminal resource id", "an id of another resource"},
      {R"("private")", R"({"kind":"ref","name":"JournalSensitivity"})", "", Fault::Value,
       "must be one of the values of its catalog enum type", "outside an enum"},
      {"1", R"({"kind":"union","variants":[]})", "", Fault::Value,
       "its catalog type kind union is unknown", "a kind the matcher does not know"},
      {"1", R"({"kind":"ref","name":"NoSuchType"})", "", Fault::Value, "its catalog type NoSuchType does not exist",
       "a reference to a missing type"},
  };
  for (const auto& c : cases) {
    // Both documents are temporaries that end with this statement. The mismatch owns its path and
    // reason as strings, so it can be read afterwards.
    const auto mismatch = catalog_value_mismatch(json(c.value).root(), json(c.type).root());
    ASSERT_TRUE(mismatch.has_value()) << c.note;
    EXPECT_EQ(joined(mismatch->path), c.path) << c.note;
    // The path alone does not tell an unlisted member from a missing one, since both end in the
    // member's name; the fault does.
    EXPECT_EQ(mismatch->fault, c.fault) << c.note;
    EXPECT_EQ(mismatch->reason, c.reason) << c.note;
  }
}

TEST(CatalogValueMismatch, FindsNothingInAValueThatMatches) {
  // A match reached through a ref and a closed object leaves nothing to report. That is an empty
  // optional, not a mismatch with an empty path, which would put the fault at the value itself.
  const JsonDocument type = json(R"({"kind":"ref","name":"Cursor"})");
  EXPECT_FALSE(catalog_value_mismatch(json(R"({"generation":"g","revision":"3"})").root(), type.root()).has_value());
}

}  // namespace
}  // namespace vesk_tui_core::resource
