/*
 * Covers both outcomes of TerminalPublicId::parse. Accepted texts must come back unchanged from
 * as_str, and refused ones must yield an error whose code, message, details and retry flag are all
 * checked. The refused rows include bytes that need escaping, which separates the message, where
 * they are escaped, from the details, where the text stays raw.
 */
#include "tui-core/resource/terminal_public_id.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/json_literal.h"

namespace vesk_tui_core::resource {
namespace {

using namespace std::string_literals;

TEST(TerminalPublicIdParse, AcceptsTheExactFormAndKeepsTheText) {
  // All zeros and all f are the two ends of the digit range; neither is reserved.
  static const char* const cases[] = {
      "term_0123456789abcdef0123456789abcdef",
      "term_00000000000000000000000000000000",
      "term_ffffffffffffffffffffffffffffffff",
  };
  for (const char* text : cases) {
    auto id = TerminalPublicId::parse(text);
    // ASSERT rather than EXPECT, since the next line dereferences the result.
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_EQ(id->as_str(), text);
  }
}

TEST(TerminalPublicIdParse, RejectsAnythingElseWithTheInvalidIdentityError) {
  // The text is a std::string so that the last row can hold a NUL: the s suffix keeps all six
  // bytes of "term_\0", where a plain C string would end after five. The "ws_" row has 34 digits
  // and so the valid length of 37, leaving only the prefix to refuse it.
  static const struct {
    std::string text;
    const char* message;
    const char* note;
  } cases[] = {
      {"term_0123456789abcdef0123456789abcdeF", R"(invalid TerminalPublicId "term_0123456789abcdef0123456789abcdeF")",
       "upper-case letter"},
      {"TERM_0123456789abcdef0123456789abcdef", R"(invalid TerminalPublicId "TERM_0123456789abcdef0123456789abcdef")",
       "upper-case prefix"},
      {"term_0123456789abcdef0123456789abcde", R"(invalid TerminalPublicId "term_0123456789abcdef0123456789abcde")",
       "31 digits"},
      {"term_0123456789abcdef0123456789abcdef0",
       R"(invalid TerminalPublicId "term_0123456789abcdef0123456789abcdef0")", "33 digits"},
      {"term_0123456789abcdeg0123456789abcdef", R"(invalid TerminalPublicId "term_0123456789abcdeg0123456789abcdef")",
       "letter beyond f"},
      {" term_0123456789abcdef0123456789abcdef",
       R"(invalid TerminalPublicId " term_0123456789abcdef0123456789abcdef")", "leading space"},
      {"term_0123456789abcdef0123456789abcdef ",
       R"(invalid TerminalPublicId "term_0123456789abcdef0123456789abcdef ")", "trailing space"},
      {"term_0123456789abcdef0123456789abcdef\n",
       R"(invalid TerminalPublicId "term_0123456789abcdef0123456789abcdef\n")", "trailing line feed"},
      {"ws_0123456789abcdef0123456789abcdef01", R"(invalid TerminalPublicId "ws_0123456789abcdef0123456789abcdef01")",
       "another kind's prefix"},
      {"", R"(invalid TerminalPublicId "")", "empty"},
      {"term_", R"(invalid TerminalPublicId "term_")", "prefix alone"},
      {"term_\"0123456789abcdef0123456789abcde", R"(invalid TerminalPublicId "term_\"0123456789abcdef0123456789abcde")",
       "double quote"},
      {"term_\x1b[0m", R"(invalid TerminalPublicId "term_\u{1b}[0m")", "escape sequence"},
      {"term_\0"s, R"(invalid TerminalPublicId "term_\0")", "NUL byte"},
  };
  for (const auto& c : cases) {
    auto id = TerminalPublicId::parse(c.text);
    // error() may be read only when there is no value, so a wrongly accepted text ends the test
    // here.
    ASSERT_FALSE(id.has_value()) << c.note;
    const ResourceError& error = id.error();
    EXPECT_EQ(error.code(), "selector.invalid") << c.note;
    EXPECT_EQ(error.message(), c.message) << c.note;
    // The selector holds the input byte for byte: a line feed stays one byte here but is backslash
    // and n in the message.
    EXPECT_EQ(vesk_test::text_at(error.details(), {"selector"}), c.text) << c.note;
    EXPECT_EQ(vesk_test::text_at(error.details(), {"scope"}), "terminal") << c.note;
    EXPECT_EQ(vesk_test::text_at(error.details(), {"reason"}), "invalid TerminalPublicId resource identity") << c.note;
    // Selector, scope and reason are the complete set, so an added detail fails here.
    EXPECT_EQ(error.details().size(), 3u) << c.note;
    EXPECT_FALSE(error.retryable()) << c.note;
  }
}

}  // namespace
}  // namespace vesk_tui_core::resource
