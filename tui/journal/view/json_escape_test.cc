#include "tui/journal/view/json_escape.h"

#include <string>

#include <gtest/gtest.h>

namespace vesk_tui_journal {
namespace {

// The escapes are worked out by hand from the code points (UTF-16 pairs for U+E0001).
TEST(EscapeJsonUnprintable, WritesWhatATerminalActsOnAsEscapesOfTheSameValue) {
  static const struct {
    std::string json;
    const char* escaped;
    const char* note;
  } cases[] = {
      {R"({"a":"plain","n":1})", R"({"a":"plain","n":1})", "plain JSON unchanged"},
      {"\"x\x7fy\"", R"("x\u007fy")", "DEL"},
      {"\"\xC2\x85\xC2\x9B" "31m\"", R"("\u0085\u009b31m")", "C1 controls (NEL, CSI)"},
      {"\"\xE2\x80\xAE" "evil\"", R"("\u202eevil")", "right-to-left override"},
      {"\"a\xE2\x80\x8B" "b\xEF\xBB\xBF\"", R"("a\u200bb\ufeff")", "zero-width space, byte-order mark"},
      {"\"\xE2\x81\xA6\xE2\x81\xA9\"", R"("\u2066\u2069")", "bidi isolates"},
      {"\"\xE2\x80\xA8\xE2\x80\xA9\"", R"("\u2028\u2029")", "line and paragraph separators"},
      {"\"\xF3\xA0\x80\x81\"", R"("\udb40\udc01")", "a format character beyond U+FFFF, as a pair"},
      {"\"\xC2\xA0\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\"", "\"\xC2\xA0\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\"",
       "printable non-ASCII and the no-break space stay"},
      {R"("\u202e\\")", R"("\u202e\\")", "escapes already there stay"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_json_unprintable(c.json), c.escaped) << c.note;
  }
}

}  // namespace
}  // namespace vesk_tui_journal
