/*
 * Pins down the text helpers with tables of input, expected output and a note that names the
 * failing row. Most non-ASCII input is spelled as byte escapes, so the exact encoding under test
 * is visible. The two escaping tests share several inputs, which shows where the quoted and
 * unquoted forms agree and where they part.
 */
#include "tui-core/text.h"

#include <gtest/gtest.h>

namespace vesk_tui_core {
namespace {

TEST(DebugText, QuotesAndEscapes) {
  static const struct {
    std::string text;
    const char* shown;
    const char* note;
  } cases[] = {
      {"abc", R"("abc")", "plain"},
      {"", R"("")", "empty"},
      {"a\"b\\c", R"("a\"b\\c")", "quote and backslash"},
      {"'", R"("'")", "single quote unchanged"},
      {"\t\r\n", R"("\t\r\n")", "short escapes"},
      {std::string("\0", 1), R"("\0")", "NUL"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")", "other controls"},
      {"\xC2\x85", R"("\u{85}")", "C1 control"},
      {"\xC2\xA0", R"("\u{a0}")", "no-break space"},
      {"\xE3\x80\x80", R"("\u{3000}")", "ideographic space"},
      {" ", R"(" ")", "ASCII space stands"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")", "line and paragraph separators"},
      {"\xE2\x80\x8B", R"("\u{200b}")", "format character"},
      {"\xEF\xBB\xBF", R"("\u{feff}")", "byte-order mark (format)"},
      {"\xEE\x80\x80", R"("\u{e000}")", "private use"},
      {"\xF4\x8F\xBF\xBF", R"("\u{10ffff}")", "unassigned"},
      {"e\xCC\x81", R"("e\u{301}")", "combining acute accent"},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\"", "printable non-ASCII"},
      {"\xFF", "\"\xEF\xBF\xBD\"", "ill-formed byte shown as the (printable) replacement character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(c.text), c.shown) << c.note;
  }
}

// The literal before "evil" is split because a hex escape takes in every hex digit that follows,
// and e is one.
TEST(EscapeUnprintable, EscapesAsTheDebugFormButLeavesQuotesAndBackslashes) {
  static const struct {
    std::string text;
    const char* shown;
    const char* note;
  } cases[] = {
      {"plain text", "plain text", "no quotes added"},
      {"a\"b\\c 'd'", "a\"b\\c 'd'", "quotes and backslash unchanged"},
      {"one\ntwo\r\tthree", R"(one\ntwo\r\tthree)", "line breaks and tab escaped"},
      {"\x1b[31mred\x1b[0m", R"(\u{1b}[31mred\u{1b}[0m)", "escape sequence"},
      {"\xE2\x80\xAE" "evil", R"(\u{202e}evil)", "direction override"},
      {"\xC3\xA9\xE6\x97\xA5", "\xC3\xA9\xE6\x97\xA5", "printable non-ASCII"},
      {"\xFF", "\xEF\xBF\xBD", "ill-formed byte as the replacement character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_unprintable(c.text), c.shown) << c.note;
  }
}

// The zero-width space, the byte-order mark and U+001C may look like blanks but lie outside the
// set, so they must survive at either end. The all-spaces row is used up by the forward pass,
// leaving the backward pass nothing to do.
TEST(WhiteSpace, TrimsTheUnicodeWhiteSpaceSet) {
  static const struct {
    std::string text;
    std::string trimmed;
    const char* note;
  } cases[] = {
      {"  abc  ", "abc", "ASCII spaces"},
      {"\t\n\v\f\rabc\r\n", "abc", "ASCII controls in White_Space"},
      {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x", "U+0085, U+00A0, U+1680"},
      {"\xE2\x80\x80\xE2\x80\x8A" "x" "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "x",
       "U+2000..200A, 2028, 2029, 202F, 205F, 3000"},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "zero-width space is not White_Space"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "BOM is not White_Space"},
      {"\x1c", "\x1c", "U+001C is not White_Space"},
      {"   ", "", "only spaces"},
      {"a b", "a b", "inner space kept"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.note;
  }
}

TEST(Utf8, ValidatesAndReplaces) {
  EXPECT_TRUE(is_valid_utf8("abc\xC3\xA9\xF0\x9F\x98\x80"));
  // A lead byte with nothing after it must be refused without reading past the end.
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // encoded surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE0\x80\xAF"));  // overlong
  // Only the bad byte is replaced; its neighbours stay.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Utf8, PrefixNeverSplitsACharacter) {
  EXPECT_EQ(utf8_prefix("abcdef", 4), "abcd");
  EXPECT_EQ(utf8_prefix("ab", 4), "ab");
  // The cut at 4 would fall on 0xA9, a continuation byte, so it backs off to 3 and drops the whole
  // character.
  EXPECT_EQ(utf8_prefix("abc\xC3\xA9", 4), "abc");
  // The four-byte character fills offsets 1 to 4, so the cut backs off from 4 to its lead byte at
  // 1. With a limit of 5, as in the next check, the whole text fits.
  EXPECT_EQ(utf8_prefix("a\xF0\x9F\x98\x80", 4), "a");
  EXPECT_EQ(utf8_prefix("a\xF0\x9F\x98\x80", 5), "a\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace vesk_tui_core
