/*
 * Checks the JSON reader, the writer and the tree they share from the outside, by reading text,
 * building or changing trees, and comparing what is written back. Many tests are tables run
 * through one loop, where the expected value is compact text; such a row passes through reader and
 * writer together, so a failure can come from either side. Compact text lists members by key and
 * hides the order they came in, so tests that care about input order walk the members or use the
 * indented form. The later tests build and change objects in a document's arena, and hold
 * references across those changes to check that they still reach the same value.
 */
#include "tui-core/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tui-core/json/json_writer.h"

namespace vesk_tui_core {
namespace {

// The innermost pair is an empty array, so the depth reached equals `depth`: nested(3) is
// "[[[]]]", three levels. A depth of 0 gives empty text, which the reader refuses.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The compact text of what `text` reads as, or "!" when it is refused.
std::string reread(std::string_view text) {
  // The document stays in a named variable while its tree is written, because strings in the tree
  // can be views into text. No JSON value is written starting with '!', so the refusal mark cannot
  // be mistaken for output.
  auto document = read_json(text);
  return document ? to_compact(document->root()) : "!";
}

// The last two rows fix the default depth limit: the reader counts a level before comparing it
// with the limit, so 127 brackets reach 127 and pass, while the 128th is refused.
TEST(JsonRead, AcceptsExactlyOneStrictValue) {
  static const struct {
    // A std::string, so that a row can hold NUL bytes. Those rows give their length, since
    // building from the bare literal would stop at the first NUL and turn "{}\0" into "{}", which
    // is accepted.
    std::string text;
    std::string read;  // compact text, or "!" for refused
    const char* note;
  } cases[] = {
      {"{}", "{}", "empty object"},
      {" \t\r\n[1]\n", "[1]", "the four JSON white-space bytes"},
      {"\"x\"", "\"x\"", "a string"},
      {"null", "null", "null"},
      {"", "!", "empty input"},
      {"   ", "!", "white space only"},
      {"{} {}", "!", "two values"},
      {"{}x", "!", "trailing garbage"},
      {"\xEF\xBB\xBF{}", "!", "byte-order mark is not white space"},
      {"\f{}", "!", "form feed is not JSON white space"},
      {"\v{}", "!", "vertical tab is not JSON white space"},
      {"\xC2\xA0{}", "!", "no-break space is not JSON white space"},
      {std::string("{}\0", 3), "!", "NUL right after the value"},
      {std::string("{}\0{\"a\":1}", 10), "!", "NUL after a value"},
      {std::string("\"a\0b\"", 5), "!", "raw NUL inside a string"},
      {std::string("[1,\0]", 5), "!", "NUL between tokens"},
      {"\"a\tb\"", "!", "raw tab inside a string"},
      {"\"\x7f\"", "\"\x7f\"", "DEL is not a control for JSON"},
      {"[1,]", "!", "trailing comma"},
      {"[,1]", "!", "leading comma"},
      {"{\"a\" 1}", "!", "missing colon"},
      {"{\"a\":1,}", "!", "trailing comma in object"},
      {"{1:2}", "!", "non-string key"},
      {"[1 2]", "!", "missing comma"},
      {"[", "!", "unterminated array"},
      {"{\"a\":", "!", "unterminated object"},
      {"\"abc", "!", "unterminated string"},
      {"tru", "!", "truncated literal"},
      {"True", "!", "literals are lower case"},
      {"nul", "!", "truncated null"},
      {"[\"[[[[\"]", "[\"[[[[\"]", "brackets inside strings do not count as depth"},
      {nested(127), nested(127), "127 levels"},
      {nested(128), "!", "128 levels"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reread(c.text), c.read) << c.note;
  }
}

// The UTF-8 rows sit on both sides of the limits that utf8_sequence() puts on the second byte:
// from A0 after E0, up to 9F after ED, from 90 after F0, up to 8F after F4. A sequence cut short
// by the closing quote is refused because 0x22 is not a continuation byte.
TEST(JsonRead, StringsAreStrictUtf8WithCheckedEscapes) {
  static const struct {
    std::string text;
    const char* read;
    const char* note;
  } cases[] = {
      {"\"\xC3\xA9\"", "\"\xC3\xA9\"", "two-byte sequence"},
      {"\"\xC2\x80\"", "\"\xC2\x80\"", "lowest two-byte sequence"},
      {"\"\xC0\xAF\"", "!", "overlong two-byte"},
      {"\"\xC1\xBF\"", "!", "overlong two-byte, C1"},
      {"\"\xE0\x80\x80\"", "!", "E0 80: overlong three-byte"},
      {"\"\xE0\x9F\xBF\"", "!", "E0 9F: overlong three-byte"},
      {"\"\xE0\xA0\x80\"", "\"\xE0\xA0\x80\"", "E0 A0: lowest three-byte"},
      {"\"\xED\x9F\xBF\"", "\"\xED\x9F\xBF\"", "ED 9F: last before the surrogates"},
      {"\"\xED\xA0\x80\"", "!", "ED A0: encoded high surrogate"},
      {"\"\xED\xBF\xBF\"", "!", "ED BF: encoded low surrogate"},
      {"\"\xF0\x80\x80\x80\"", "!", "F0 80: overlong four-byte"},
      {"\"\xF0\x8F\xBF\xBF\"", "!", "F0 8F: overlong four-byte"},
      {"\"\xF0\x90\x80\x80\"", "\"\xF0\x90\x80\x80\"", "F0 90: lowest four-byte"},
      {"\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x8F\xBF\xBF\"", "U+10FFFF"},
      {"\"\xF4\x90\x80\x80\"", "!", "F4 90: above U+10FFFF"},
      {"\"\xF5\x80\x80\x80\"", "!", "F5 lead byte"},
      {"\"\xFF\"", "!", "FF byte"},
      {"\"\x80\"", "!", "lone continuation byte"},
      {"\"\xC3\"", "!", "truncated two-byte at the quote"},
      {"\"\xE2\x82\"", "!", "truncated three-byte"},
      {"\"\xF0\x9F\x98\"", "!", "truncated four-byte"},
      {"\"\xE2\x82", "!", "truncated three-byte at the end of input"},
      {"\"\\u0000\"", "\"\\u0000\"", "escaped NUL is fine"},
      {"\"\\u00e9\\u00E9\"", "\"\xC3\xA9\xC3\xA9\"", "hex digits in both cases"},
      {"\"\\/\\\"\\\\\\b\\f\\n\\r\\t\"", "\"/\\\"\\\\\\b\\f\\n\\r\\t\"", "every short escape"},
      {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\"", "surrogate pair"},
      {"\"\\ud800\"", "!", "lone high surrogate"},
      {"\"\\udc00\"", "!", "lone low surrogate"},
      {"\"\\udc00\\ud800\"", "!", "surrogates in the wrong order"},
      {"\"\\ud800\\u0041\"", "!", "high surrogate before a non-surrogate"},
      {"\"\\ud800x\"", "!", "high surrogate before a plain character"},
      {"\"\\x41\"", "!", "unknown escape"},
      {"\"\\u12\"", "!", "short \\u escape"},
      {"\"\\u12G4\"", "!", "non-hex \\u escape"},
      {"\"\\", "!", "backslash at the end of input"},
      {"{\"\\u0061\":1,\"a\":2}", "{\"a\":2}", "two spellings of one key: the last wins"},
      {"{\"a\\nb\":1}", "{\"a\\nb\":1}", "escape in a key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reread(c.text), c.read) << c.note;
  }
}

// The spelling decides the kind: a fraction or an exponent gives Float even for "0e0", and so does
// an integer that does not fit 64 bits. For 2^64 the last digit overflows the sum
// (18446744073709551610 + 6), while -2^63 still fits as the lowest signed value. One below that
// becomes a Float, and rounds to -2^63 when converted.
TEST(JsonRead, KeepsTheThreeNumberForms) {
  static const struct {
    const char* text;
    JsonKind kind;
    const char* written;
  } cases[] = {
      {"0", JsonKind::Unsigned, "0"},
      {"-0", JsonKind::Unsigned, "0"},  // an integer that is not below zero
      {"0e0", JsonKind::Float, "0.0"},
      {"1E+2", JsonKind::Float, "100.0"},
      {"1e2", JsonKind::Float, "100.0"},
      {"18446744073709551615", JsonKind::Unsigned, "18446744073709551615"},  // 2^64-1
      {"18446744073709551616", JsonKind::Float, "18446744073709551616.0"},   // 2^64
      {"99999999999999999999", JsonKind::Float, "1e+20"},
      {"123456789012345678901234567890", JsonKind::Float, "1.2345678901234568e+29"},
      {"-1", JsonKind::Negative, "-1"},
      {"-9223372036854775808", JsonKind::Negative, "-9223372036854775808"},    // -2^63
      {"-9223372036854775809", JsonKind::Float, "-9223372036854775808.0"},     // -2^63-1
      {"1.0", JsonKind::Float, "1.0"},
      {"0.290353", JsonKind::Float, "0.290353"},
      {"-0.0", JsonKind::Float, "-0.0"},
      {"1.5e300", JsonKind::Float, "1.5e+300"},
      {"5e-324", JsonKind::Float, "5e-324"},  // the smallest subnormal
      {"1e-400", JsonKind::Float, "0.0"},     // underflow reads as zero
      {"-1e-400", JsonKind::Float, "-0.0"},
      {"1e400", JsonKind::Float, "null"},     // beyond the double range: an infinity, written null
      {"-1e400", JsonKind::Float, "null"},
      {"10e308", JsonKind::Float, "null"},
      {"0.00000000000000000000000000000000000001", JsonKind::Float, "1e-38"},
  };
  for (const auto& c : cases) {
    auto v = read_json(c.text);
    // Fatal, since the next lines look inside the result.
    ASSERT_TRUE(v) << c.text;
    // The kind is checked apart from the text because the text can be ambiguous: 1e400 is written
    // as null yet is a Float.
    EXPECT_EQ(v->root().kind(), c.kind) << c.text;
    EXPECT_EQ(to_compact(v->root()), c.written) << c.text;
  }
  EXPECT_EQ(read_json("1e400")->root().as_float(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(read_json("-1e400")->root().as_float(), -std::numeric_limits<double>::infinity());
  // The sign bit is tested directly, since -0.0 == 0.0 holds and an equality check would miss a
  // lost sign.
  EXPECT_TRUE(std::signbit(read_json("-1e-400")->root().as_float()));

  // These fail in different places. For "01", "-01" and "0x10" the number ends after the zero, and
  // the rest is refused as bytes after the value. "+1", ".5", "Infinity" and "NaN" begin with a
  // byte that starts no value. The others lack a digit where number() requires one.
  for (const char* bad : {"01", "-", "+1", ".5", "1.", "1e", "1e+", "-01", "0x10", "1.e5", "Infinity", "NaN"}) {
    EXPECT_FALSE(read_json(bad)) << bad;
  }
}

// Reading recurses once per open container, so the depth limit is what bounds the stack: the
// bracket runs are refused at the first level beyond it, however long they are. The run of '{'
// stops at its second byte, where a quoted member name must come.
TEST(JsonRead, RefusesVeryDeepInputWithoutCrashing) {
  EXPECT_FALSE(read_json(std::string(100000, '[')));
  EXPECT_FALSE(read_json(nested(100000)));
  EXPECT_FALSE(read_json(std::string(50000, '{')));
}

// A limit counts containers, not values: with 0 a bare number still reads, but "[]" already needs
// one level although it is empty.
TEST(JsonRead, DepthLimitIsAParameter) {
  EXPECT_TRUE(read_json(nested(131), 131));
  EXPECT_FALSE(read_json(nested(132), 131));
  EXPECT_TRUE(read_json("1", 0));
  EXPECT_FALSE(read_json("[]", 0));
}

// Positions count from 1 and point at the byte where the reader stopped. In the first text the x
// has offset 12, hence byte 13; in the second the reader does not move past the bad lead byte,
// hence byte 2. The reason is a fixed phrase, so "secret" has no way into the message.
TEST(JsonRead, MessagesNameTheByteAndNeverQuoteTheInput) {
  auto refused = read_json("[1,\"secret\" x]");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "parse error at byte 13: expected ',' or ']'");
  auto utf8 = read_json("\"\xFF\"");
  ASSERT_FALSE(utf8);
  EXPECT_EQ(utf8.error().message(), "parse error at byte 2: ill-formed UTF-8");
}

TEST(JsonRead, AFailedReadLeavesTheBytesAsTheyWere) {
  // Holds an escape in a key and another in a value, both read before the error at the closing
  // brace. The key is decoded during the read, but into an arena copy; the value is just marked as
  // escaped. Decoding either in place at that point would change the bytes compared below.
  const std::string text = "{\"a\\n\":\"x\\ty\",\"b\":[1,2,}";
  JsonDocument document(text);
  EXPECT_FALSE(document.read());
  EXPECT_EQ(document.bytes(), text);
  EXPECT_TRUE(document.root().is_null());
}

// The surviving z is the last one and takes that one's place, not the first one's. Input positions
// 1, 2 and 3 remain for b, z and a, and are renumbered 0, 1 and 2, which gives the order "b,z,a".
TEST(JsonRead, LastRepeatedNameWinsAndInputOrderIsKept) {
  auto v = read_json("{\"z\":1,\"b\":0,\"z\":2,\"a\":3}");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact(v->root()), "{\"a\":3,\"b\":0,\"z\":2}");
  std::string order;
  for (const JsonMember* member : members_in_input_order(v->root())) order.append(member->key()).append(",");
  EXPECT_EQ(order, "b,z,a,");
}

TEST(JsonRead, StringsWithEscapesDecodeOnFirstUse) {
  // A raw literal, so the backslashes reach the reader as JSON escapes instead of being resolved
  // by the compiler.
  auto v = read_json(R"({"k":"line\nnext \u00e9 \ud83d\ude00","plain":"abc"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json_member(v->root(), "k")->str(), "line\nnext \xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(json_member(v->root(), "k")->str(), "line\nnext \xC3\xA9 \xF0\x9F\x98\x80");  // twice, same text
  EXPECT_EQ(json_member(v->root(), "plain")->str(), "abc");
  // Written after "k" has been decoded in place, so the writer has to work from the decoded bytes:
  // the newline is escaped again, while the non-ASCII characters stay raw.
  EXPECT_EQ(to_compact(v->root()), "{\"k\":\"line\\nnext \xC3\xA9 \xF0\x9F\x98\x80\",\"plain\":\"abc\"}");
}

TEST(JsonWrite, WritesTheOneCompactForm) {
  JsonArena arena;
  static const struct {
    // A std::string because one row contains a NUL byte and must give its length.
    std::string text;
    const char* written;
    const char* note;
  } strings[] = {
      {"a\"b\\c", R"("a\"b\\c")", "quote and backslash"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", "short escapes"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")", "other controls, lower-case hex"},
      {"\x7f", "\"\x7f\"", "DEL raw"},
      {"a/b", "\"a/b\"", "slash raw"},
      {"\xE2\x80\xA8\xC3\xA9", "\"\xE2\x80\xA8\xC3\xA9\"", "U+2028 and non-ASCII raw"},
      {"0123456789abcdef\n0123456789abcdef", "\"0123456789abcdef\\n0123456789abcdef\"", "escape between long runs"},
  };
  for (const auto& c : strings) EXPECT_EQ(to_compact(arena.string(c.text)), c.written) << c.note;

  // JSON has no spelling for an infinity or NaN, so both become null. The ".0" on 3.0 matters when
  // the text is read again: without it the value would come back as an unsigned integer.
  static const struct {
    Json value;
    const char* written;
    const char* note;
  } scalars[] = {
      {Json::number(std::numeric_limits<double>::infinity()), "null", "infinity"},
      {Json::number(std::nan("")), "null", "NaN"},
      {Json::number(3.0), "3.0", "integral float keeps .0"},
      {Json::number(1e21), "1e+21", "large float"},
      {Json::number(std::uint64_t{7}), "7", "unsigned"},
      {Json::number(std::int64_t{-7}), "-7", "negative"},
      {Json::number(std::int64_t{7}), "7", "non-negative signed takes the unsigned form"},
      {Json::boolean(false), "false", "false"},
      {Json(), "null", "null"},
  };
  for (const auto& c : scalars) EXPECT_EQ(to_compact(c.value), c.written) << c.note;

  // Members are ordered by key at each level, inside arrays too, while array elements keep their
  // order.
  EXPECT_EQ(reread(R"({"b":[1,{"z":null,"a":true}],"a":false})"), R"({"a":false,"b":[1,{"a":true,"z":null}]})");
  // Keys compare as unsigned bytes: 'Z' is 0x5A, 'z' is 0x7A and the non-ASCII key starts with
  // 0xC3, so it comes last. A signed comparison would put it first.
  EXPECT_EQ(reread("{\"\xC3\xA9\":1,\"z\":2,\"Z\":3}"), "{\"Z\":3,\"z\":2,\"\xC3\xA9\":1}");
  EXPECT_EQ(reread("[[],{}]"), "[[],{}]");
}

// Both the kind and the exact value must survive. 100.0 checks the kind, since "100" would read as
// an integer; 1.0 / 3 and the smallest and largest magnitudes check that enough digits are
// written.
TEST(JsonWrite, FloatsReadBackToTheSameValueAndForm) {
  for (double d : {0.1, 0.290353, 1.0 / 3, 5e-324, 1.7976931348623157e308, -2.5, 100.0, 123456789012345680.0}) {
    std::string text = to_compact(Json::number(d));
    auto back = read_json(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->root().kind(), JsonKind::Float) << text;
    EXPECT_EQ(back->root().as_float(), d) << text;
  }
}

// A float read from text may be written back as that text: only when the text is exactly what
// converting the value and writing it anew gives.
TEST(JsonWrite, FloatTextIsKeptOnlyWhenItIsTheShortestForm) {
  // Reuse depends on the digits as well as the value. "0.50" and "0.5" are the same double, but
  // only the second is its written form. "0.0001" changes because the shorter "1e-04" is
  // preferred. Near 1234567890123456.7 doubles lie 0.25 apart, so the value held is ...456.75 and
  // is written ending in .8.
  static const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"0.5", "0.5"},           {"-0.25", "-0.25"},     {"123.456", "123.456"},
      {"0.50", "0.5"},          {"1.0", "1.0"},          {"-0.0", "-0.0"},
      {"0.001", "0.001"},       {"0.0001", "1e-04"},     {"0.00001", "1e-05"},   {"100000000000000000000.5", "1e+20"},
      {"0.1000000000000000055511151231257827", "0.1"},  {"0.30000000000000004", "0.30000000000000004"},
      {"123456789012345.6", "123456789012345.6"},        {"1234567890123456.7", "1234567890123456.8"},
      {"1e2", "100.0"},         {"1E-7", "1e-07"},       {"5e-324", "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(reread(c.text), c.written) << c.text;

  // Generated decimals of every length and scale: the kept text must equal a fresh conversion.
  std::uint64_t state = 88172645463325252ULL;  // xorshift64, fixed seed
  // The state must not be zero, since shifts and xors would then give zero for ever. With a fixed
  // seed the decimals are the same on each run; adding, removing or reordering calls changes the
  // samples that follow.
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text = next() % 4 == 0 ? "-" : "";
    // Ranges from 0 to 17 digits before the point, and the next line gives 1 to 18 after it. At
    // least one fraction digit is needed because the reader refuses "1.".
    const int integer_digits = static_cast<int>(next() % 18);
    const int fraction_digits = 1 + static_cast<int>(next() % 18);
    // JSON wants a digit before the point, so no integer digits means a single zero. Otherwise the
    // first digit is drawn from 1 to 9, since a leading zero followed by more digits would be
    // refused.
    if (integer_digits == 0) {
      text += '0';
    } else {
      text += static_cast<char>('1' + next() % 9);
      for (int d = 1; d < integer_digits; ++d) text += static_cast<char>('0' + next() % 10);
    }
    text += '.';
    // About a third of the samples draw 0 to 11 zeros right after the point, which moves the
    // significant digits down in scale and reaches values near where the written form switches to
    // an exponent.
    const int leading_zeros = next() % 3 == 0 ? static_cast<int>(next() % 12) : 0;
    text.append(static_cast<std::size_t>(leading_zeros), '0');
    for (int d = 0; d < fraction_digits; ++d) text += static_cast<char>('0' + next() % 10);
    auto read = read_json(text);
    ASSERT_TRUE(read) << text;
    // The right side is built from the double alone, with no source text to reuse, so it is a
    // fresh conversion. The left side may reuse the text, and must not differ.
    EXPECT_EQ(to_compact(read->root()), to_compact(Json::number(read->root().as_float()))) << text;
  }
}

TEST(JsonWrite, RoundTripsParsedText) {
  // Already in the writer's form, with keys in order, no spaces and the shortest float text, so
  // the output must equal the input byte for byte.
  const char* text = R"({"a":[1,-2,3.5,"x\n",null,true],"b":{"c":{}}})";
  EXPECT_EQ(reread(text), text);
}

// Here z stays before a, and b before a inside it, unlike in compact text. Empty containers stay
// on one line, and a level is indented by two spaces by default.
TEST(JsonWrite, IndentedTextKeepsInputOrder) {
  auto v = read_json(R"({"z":{"b":[1,{}],"a":[]},"a":"x"})");
  ASSERT_TRUE(v);
  std::string out;
  write_indented(v->root(), out);
  EXPECT_EQ(out,
            "{\n"
            "  \"z\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      {}\n"
            "    ],\n"
            "    \"a\": []\n"
            "  },\n"
            "  \"a\": \"x\"\n"
            "}");
}

TEST(JsonBuild, SetReplacesInPlaceAndKeepsKeyOrder) {
  JsonDocument document;
  JsonArena& arena = document.arena();
  Json object = arena.object();
  object.set(arena, "b", Json::number(std::uint64_t{1}));
  object.set(arena, "a", arena.string("x"));
  object.set(arena, "c", Json::literal("y"));
  // Replaces the value of b without moving it: b remains first in input order, as the indented
  // text below shows, whereas a repeated key in read text takes its last position.
  object.set(arena, "b", Json::boolean(true));
  EXPECT_EQ(to_compact(object), R"({"a":"x","b":true,"c":"y"})");
  std::string indented;
  // An empty indent still breaks lines, it just adds nothing in front of them.
  write_indented(object, indented, "");
  EXPECT_EQ(indented, "{\n\"b\": true,\n\"a\": \"x\",\n\"c\": \"y\"\n}");
  EXPECT_TRUE(object.erase("a"));
  // The second call finds no such member and reports that by returning false.
  EXPECT_FALSE(object.erase("a"));
  // A key added after an erase goes to the end of the input order, so the walk below gives b, c,
  // d.
  object.set(arena, "d", Json());
  EXPECT_EQ(to_compact(object), R"({"b":true,"c":"y","d":null})");
  std::string order;
  for (const JsonMember* member : members_in_input_order(object)) order += member->key();
  EXPECT_EQ(order, "bcd");

  Json array = arena.array();
  // A hundred appends to an array that starts empty make its storage grow; the last element is
  // then checked by index.
  for (std::uint64_t i = 0; i < 100; ++i) array.push_back(arena, Json::number(i));
  EXPECT_EQ(array.size(), 100u);
  EXPECT_EQ(array.items()[99].as_unsigned(), 99u);
}

// The reader allocates room for exactly the members it found, here two, so adding to a read object
// cannot rely on spare space.
TEST(JsonBuild, ReadObjectsGrowWhenSet) {
  auto v = read_json(R"({"m":1,"a":2})");
  ASSERT_TRUE(v);
  for (int i = 0; i < 20; ++i) {
    // This string is gone after each pass, so finding "k19" later depends on the object holding
    // its own copy of the key.
    std::string key = "k";
    key += std::to_string(i);
    // Runs from -1 to -20, so the values are below zero throughout and keep the negative kind that
    // the lookup below asks for.
    v->root().set(v->arena(), key, Json::number(std::int64_t{-i - 1}));
  }
  EXPECT_EQ(v->root().size(), 22u);
  EXPECT_EQ(json_member(v->root(), "k19")->as_negative(), -20);
  EXPECT_EQ(json_member(v->root(), "m")->as_unsigned(), 1u);
}

// A handle to a member used to be an address in a list that inserts shifted and growth copied: a
// write through it after an insert landed on the neighbouring member ({"a":9,"b":1}) or nowhere.
TEST(JsonHandles, MemberTakenBeforeChangesStaysThatMember) {
  static const struct {
    const char* start;  // read as text, or built member by member when `built`
    bool built;
    // Keys set to 0 one after another, once the handle to b has been taken.
    std::vector<std::string> inserted;
    // Key to erase after the inserts; empty means that nothing is erased.
    const char* erased;
    const char* expected;
    const char* note;
  } cases[] = {
      {R"({"b":1})", true, {"a"}, "", R"({"a":0,"b":9})", "built object, insert before, room to shift in place"},
      {R"({"b":1})", false, {"a"}, "", R"({"a":0,"b":9})", "read object, insert before, storage grows"},
      {R"({"b":1,"c":2})", true, {"a", "d", "a0", "bb", "e", "f", "g", "h"}, "", R"({"a":0,"a0":0,"b":9,"bb":0,"c":2,"d":0,"e":0,"f":0,"g":0,"h":0})",
       "built object grown twice"},
      {R"({"c":2,"b":1,"c":3})", false, {"a"}, "", R"({"a":0,"b":9,"c":3})", "read object with a repeated key"},
      {R"({"b":1,"a1":1,"a2":1,"a3":1,"a4":1,"a5":1,"a6":1,"a7":1,"a8":1,"a9":1,"c1":1,"c2":1,"c3":1,"c4":1,"c5":1,"c6":1,"c7":1})",
       false, {"a"}, "",
       R"({"a":0,"a1":1,"a2":1,"a3":1,"a4":1,"a5":1,"a6":1,"a7":1,"a8":1,"a9":1,"b":9,"c1":1,"c2":1,"c3":1,"c4":1,"c5":1,"c6":1,"c7":1})",
       "read object of more than 16 members"},
      {R"({"a":1,"b":1,"c":3})", true, {}, "a", R"({"b":9,"c":3})", "built object, member before erased"},
      {R"({"a":1,"b":1,"c":3})", false, {"a0"}, "a", R"({"a0":0,"b":9,"c":3})", "read object, erase and insert"},
  };
  for (const auto& c : cases) {
    JsonDocument document = *read_json(c.start);
    JsonArena& arena = document.arena();
    // Rebuilds the root through set(), in input order, so that its storage comes from the building
    // calls instead of the reader. The two kinds of object are allocated differently and are both
    // covered.
    if (c.built) {
      Json built = arena.object();
      for (const JsonMember* member : members_in_input_order(document.root())) built.set(arena, member->key(), member->value);
      document.root() = built;
    }
    Json& root = document.root();
    // Taken before the changes and written through after them. This works because an object lists
    // the addresses of its members: an insert may shift or copy that list, but a member itself
    // must stay where it is.
    Json* b = json_member(root, "b");
    ASSERT_NE(b, nullptr) << c.note;
    for (const std::string& key : c.inserted) root.set(arena, key, Json::number(std::uint64_t{0}));
    if (*c.erased != '\0') {
      EXPECT_TRUE(root.erase(c.erased)) << c.note;
    }
    *b = Json::number(std::uint64_t{9});
    // The 9 must show up under b and nowhere else; a stale handle would leave b at 1 or overwrite
    // a neighbour.
    EXPECT_EQ(to_compact(root), c.expected) << c.note;
  }
}

TEST(JsonHandles, ChangingCallsReturnTheLiveValue) {
  auto document = read_json(R"({"env":{"x":"1"},"list":[]})");
  ASSERT_TRUE(document);
  JsonArena& arena = document->arena();
  Json& root = document->root();

  // "env" exists, so the reference is to the member that was read and the empty object passed in
  // goes unused; its "x" is still there in the final text.
  Json& env = root.member_or_insert(arena, "env", arena.object());
  env.set(arena, "y", Json::literal("2"));
  Json& added = root.member_or_insert(arena, "added", arena.array());
  Json& element = added.push_back(arena, arena.object());
  element.set(arena, "k", Json::literal("v"));
  // Replaces the list that was read and returns the new value in place, so the later push_back
  // through `list` shows up in the root.
  Json& list = root.set(arena, "list", arena.array());
  root.set(arena, "a", Json());  // an insert before every handle above
  list.push_back(arena, Json::boolean(true));
  env.set(arena, "z", Json::literal("3"));
  EXPECT_EQ(to_compact(root), R"({"a":null,"added":[{"k":"v"}],"env":{"x":"1","y":"2","z":"3"},"list":[true]})");

  // "a" is present with a null value, which counts as existing: the default must not replace it,
  // and the reference must be the address a lookup gives.
  Json& kept = root.member_or_insert(arena, "a", Json::literal("not written"));
  EXPECT_TRUE(kept.is_null()) << "an existing member keeps its value";
  EXPECT_EQ(&kept, json_member(root, "a"));
}

// Texts come both short and as a long plain run whose last byte needs escaping, so an escape must
// be found at the very end as well as early on.
TEST(JsonString, LiteralAndBorrowWriteEscapesWhereNeeded) {
  static const struct {
    Json value;
    const char* expected;
  } cases[] = {
      {Json::literal("plain"), R"("plain")"},
      {Json::literal("a\"b\\c\n"), R"("a\"b\\c\n")"},
      {Json::literal("0123456789012345678901234567890123456789012345678901234567890123456789\""),
       R"("0123456789012345678901234567890123456789012345678901234567890123456789\"")"},
      {Json::borrow("a\"b\\c\n"), R"("a\"b\\c\n")"},
      {Json::borrow("0123456789012345678901234567890123456789012345678901234567890123456789\""),
       R"("0123456789012345678901234567890123456789012345678901234567890123456789\"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact(c.value), c.expected);
  std::string kept = "borrowed";
  const Json borrowed = Json::borrow(kept);
  // Changes the byte in place, without altering the length, so the borrowed view still covers
  // valid text. The caller's string has to outlive the value.
  kept[0] = 'B';
  EXPECT_EQ(borrowed.str(), "Borrowed") << "a borrow reads the caller's text, not a copy";
}

TEST(JsonBuild, CloneAndCopyAreDeep) {
  auto v = read_json(R"({"a":["x\ty",{"b":1.5}]})");
  ASSERT_TRUE(v);
  JsonDocument clone = v->clone();
  // Replaces the source before the clone is used. The escaped string and the float were read as
  // references to the source's text, so the clone must have its own copy of what they refer to.
  v.value() = JsonDocument();
  EXPECT_EQ(to_compact(clone.root()), R"({"a":["x\ty",{"b":1.5}]})");
}

// Numbers of different kinds differ even when their values agree, so 1 is not 1.0, whereas "-0"
// equals "0" because both read as unsigned zero. Member order is ignored, element order is not,
// and an escaped string equals its plain spelling.
TEST(JsonEqual, KeepsNumberFormsApart) {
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
      {"\"\\u0061\"", "\"a\"", true}, {"-0", "0", true},
  };
  for (const auto& c : cases) {
    auto a = read_json(c.a);
    auto b = read_json(c.b);
    EXPECT_EQ(json_equal(a->root(), b->root()), c.equal) << c.a << " vs " << c.b;
  }
  // A signed 1 is stored in the unsigned form, as the reader stores it, so the two compare equal.
  EXPECT_TRUE(json_equal(Json::number(std::int64_t{1}), read_json("1")->root()));
}

TEST(JsonAsU64, AcceptsOnlyNonNegativeIntegers) {
  EXPECT_EQ(json_as_u64(read_json("3")->root()), 3u);
  EXPECT_EQ(json_as_u64(read_json("18446744073709551615")->root()), 18446744073709551615u);
  EXPECT_EQ(json_as_u64(Json::number(std::int64_t{5})), 5u);
  // "3.0" and "3e0" are whole numbers in value but read as floats, and the kind is what counts.
  for (const char* other : {"-1", "3.0", "3e0", "\"3\"", "null"}) {
    EXPECT_FALSE(json_as_u64(read_json(other)->root())) << other;
  }
}

}  // namespace
}  // namespace vesk_tui_core
