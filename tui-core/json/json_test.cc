#include "tui-core/json/json.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk_tui_core {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRead, AcceptsExactlyOneValueWithJsonWhiteSpaceAround) {
  static const struct {
    std::string text;
    bool ok;
    const char* note;
  } cases[] = {
      {"{}", true, "empty object"},
      {" \t\r\n[1]\n", true, "the four JSON white-space bytes"},
      {"\"x\"", true, "a string"},
      {"null", true, "null"},
      {"", false, "empty input"},
      {"{} {}", false, "two values"},
      {"{}x", false, "trailing garbage"},
      {"\xEF\xBB\xBF{}", false, "byte-order mark is not white space"},
      {"\f{}", false, "form feed is not JSON white space"},
      {"\xC2\xA0{}", false, "no-break space is not JSON white space"},
      {std::string("{}\0{\"a\":1}", 10), false, "NUL after a value"},
      {std::string("\"a\0b\"", 5), false, "raw NUL inside a string"},
      {"\"\\u0000\"", true, "escaped NUL is fine"},
      {"\"\xFF\"", false, "invalid UTF-8 in a string"},
      {"\"\xC0\xAF\"", false, "overlong UTF-8"},
      {"\"\\ud800\"", false, "lone high surrogate escape"},
      {"\"\\udc00\"", false, "lone low surrogate escape"},
      {"\"\\ud83d\\ude00\"", true, "surrogate pair"},
      {"1e400", false, "number too large for a double"},
      {"-1e400", false, "negative number too large for a double"},
      {"[1,]", false, "trailing comma"},
      {"{\"a\":1,\"a\":2}", true, "repeated name"},
      {nested(127), true, "127 levels"},
      {nested(128), false, "128 levels"},
      {"[\"[[[[\"]", true, "brackets inside strings do not count as depth"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.note;
    EXPECT_EQ(try_parse_json(c.text).has_value(), c.ok) << c.note;
    if (!c.ok) {
      EXPECT_FALSE(parsed.error().message().empty()) << c.note;
    }
  }
}

TEST(JsonRead, RejectsVeryDeepInputWithoutCrashing) {
  EXPECT_FALSE(parse_json(std::string(100000, '[')).has_value());
  EXPECT_FALSE(parse_json(nested(100000)).has_value());
  EXPECT_FALSE(parse_json(std::string(50000, '{') ).has_value());
}

TEST(JsonRead, LastRepeatedNameWins) {
  auto v = parse_json("{\"a\":1,\"b\":0,\"a\":2}");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact(*v), "{\"a\":2,\"b\":0}");
}

TEST(JsonRead, KeepsTheThreeNumberForms) {
  static const struct {
    const char* text;
    Json::value_t type;
    const char* written;
  } cases[] = {
      {"0", Json::value_t::number_unsigned, "0"},
      {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Json::value_t::number_float, "18446744073709551616.0"},
      {"-1", Json::value_t::number_integer, "-1"},
      {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Json::value_t::number_float, "-9223372036854775808.0"},
      {"1.0", Json::value_t::number_float, "1.0"},
      {"1e2", Json::value_t::number_float, "100.0"},
      {"0.290353", Json::value_t::number_float, "0.290353"},
      {"-0.0", Json::value_t::number_float, "-0.0"},
      {"1.5e300", Json::value_t::number_float, "1.5e+300"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
    EXPECT_EQ(to_compact(*v), c.written) << c.text;
  }
}

TEST(JsonWrite, WritesTheOneCompactForm) {
  static const struct {
    Json value;
    const char* written;
    const char* note;
  } cases[] = {
      {Json("a\"b\\c"), R"("a\"b\\c")", "quote and backslash"},
      {Json("\b\f\n\r\t"), R"("\b\f\n\r\t")", "short escapes"},
      {Json(std::string("\x01\x1f\x00", 3)), R"("\u0001\u001f\u0000")", "other controls, lower-case hex"},
      {Json("\x7f"), "\"\x7f\"", "DEL raw"},
      {Json("a/b"), "\"a/b\"", "slash raw"},
      {Json("\xE2\x80\xA8\xC3\xA9"), "\"\xE2\x80\xA8\xC3\xA9\"", "U+2028 and non-ASCII raw"},
      {Json::parse(R"({"b":[1,{"z":null,"a":true}],"a":false})"), R"({"a":false,"b":[1,{"a":true,"z":null}]})",
       "keys sorted at every depth"},
      {Json::parse("{\"\xC3\xA9\":1,\"z\":2,\"Z\":3}"), "{\"Z\":3,\"z\":2,\"\xC3\xA9\":1}", "byte order of keys"},
      {Json(std::numeric_limits<double>::infinity()), "null", "infinity"},
      {Json(std::nan("")), "null", "NaN"},
      {Json(3.0), "3.0", "integral float keeps .0"},
      {Json(1e21), "1e+21", "large float"},
      {Json(std::uint64_t{7}), "7", "unsigned"},
      {Json(std::int64_t{-7}), "-7", "negative"},
      {Json::array(), "[]", "empty array"},
      {Json::object(), "{}", "empty object"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact(c.value), c.written) << c.note;
  }
}

TEST(JsonWrite, FloatsReadBackToTheSameValueAndForm) {
  for (double d : {0.1, 0.290353, 1.0 / 3, 5e-324, 1.7976931348623157e308, -2.5, 100.0, 123456789012345680.0}) {
    std::string text = to_compact(Json(d));
    auto back = parse_json(text);
    ASSERT_TRUE(back) << text;
    EXPECT_TRUE(back->is_number_float()) << text;
    EXPECT_EQ(back->get<double>(), d) << text;
  }
}

TEST(JsonWrite, RoundTripsParsedText) {
  const char* text = R"({"a":[1,-2,3.5,"x\n",null,true],"b":{"c":{}}})";
  auto v = parse_json(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact(*v), text);
}

TEST(JsonEqual, KeepsNumberFormsApart) {
  auto p = [](const char* t) { return *parse_json(t); };
  static const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"1", "1", true},        {"1", "1.0", false},   {"1.0", "1.0", true},     {"-1", "-1.0", false},
      {"-1", "-1", true},      {"1", "2", false},     {"\"1\"", "1", false},    {"null", "null", true},
      {"[1,2]", "[1,2]", true}, {"[1,2]", "[2,1]", false}, {"[1]", "[1.0]", false},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true}, {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"({"a":1})", R"({"b":1})", false}, {"true", "1", false}, {"\"a\"", "\"a\"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_equal(p(c.a), p(c.b)), c.equal) << c.a << " vs " << c.b;
  }
  // A non-negative integer built from a signed C++ type is the same value as one read from text.
  EXPECT_TRUE(json_equal(Json(1), p("1")));
}

TEST(JsonAsU64, AcceptsOnlyNonNegativeIntegers) {
  EXPECT_EQ(json_as_u64(*parse_json("3")), 3u);
  EXPECT_EQ(json_as_u64(*parse_json("18446744073709551615")), 18446744073709551615u);
  EXPECT_EQ(json_as_u64(Json(5)), 5u);
  EXPECT_FALSE(json_as_u64(*parse_json("-1")));
  EXPECT_FALSE(json_as_u64(*parse_json("3.0")));
  EXPECT_FALSE(json_as_u64(*parse_json("3e0")));
  EXPECT_FALSE(json_as_u64(*parse_json("\"3\"")));
}

}  // namespace
}  // namespace vesk_tui_core
