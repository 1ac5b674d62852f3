/*
 * Checks the three operations on tables of command texts, comparing quoted words, split words and
 * the simple-command verdict. Quoting and splitting are also tested against each other, since an
 * entry written with one is recognised with the other. The loops name the input on failure, which
 * identifies the table row.
 */
#include "tui/journal/wiring/command_splitters.h"

#include <gtest/gtest.h>

namespace vesk_tui_journal {
namespace {

TEST(QuoteWord, QuotesOnlyWhatAShellOrShlexWouldSplitOrExpand) {
  static const struct {
    const char* word;
    const char* expected;
  } cases[] = {
      {"vesk-tui-hook", "vesk-tui-hook"},
      {"/usr/local/bin/vesk-tui-hook", "/usr/local/bin/vesk-tui-hook"},
      {"/home/ann/My Tools/vesk-tui-hook", "'/home/ann/My Tools/vesk-tui-hook'"},
      {"/opt/it's/vesk-tui-hook", "'/opt/it'\\''s/vesk-tui-hook'"},
      {"/opt/$HOME/x", "'/opt/$HOME/x'"},
      {"/opt/a\"b", "'/opt/a\"b'"},
      {"/opt/a\\b", "'/opt/a\\b'"},
      {"/opt/*", "'/opt/*'"},
      {"~/bin/x", "'~/bin/x'"},
      {"/opt/#x", "'/opt/#x'"},
      {"/opt/a;rm", "'/opt/a;rm'"},
      {"", "''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_word(c.word), c.expected) << c.word;
    // The round trip matters more than the exact spelling: `/opt/it's/x` is written with its quote
    // closed, escaped and reopened, and must come back as one word.
    const auto words = split_words(quote_word(c.word));
    ASSERT_TRUE(words) << c.word;
    EXPECT_EQ(*words, std::vector<std::string>{c.word}) << "a quoted word splits back to itself: " << c.word;
  }
}

// In the double-quoted row `\"` and `\\` lose their escaping backslash while `\d` keeps it. `''`
// gives one empty word, but an empty text gives none.
TEST(SplitWords, FollowsShellQuoting) {
  static const struct {
    const char* command;
    std::vector<std::string> expected;
  } cases[] = {
      {"vesk-tui-hook claude Stop", {"vesk-tui-hook", "claude", "Stop"}},
      {"  a \t b  ", {"a", "b"}},
      {"'/a b/vesk-tui-hook' codex Stop", {"/a b/vesk-tui-hook", "codex", "Stop"}},
      {"\"/a b/x\" y", {"/a b/x", "y"}},
      {"\"a\\\"b\\\\c\\d\"", {"a\"b\\c\\d"}},
      {"a\\ b c", {"a b", "c"}},
      {"x'y'\"z\"", {"xyz"}},
      {"''", {""}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto words = split_words(c.command);
    ASSERT_TRUE(words) << c.command;
    EXPECT_EQ(*words, c.expected) << c.command;
  }
  // Each text ends inside an unfinished construct, which must give no result rather than the words
  // found so far.
  for (const char* open : {"'a", "\"a", "a\\"}) EXPECT_FALSE(split_words(open)) << open;
}

// `$x` is accepted inside single quotes, where a shell leaves it alone, but `$(` and a backquote
// are refused even inside double quotes. A tilde passes only as a leading `~/`: `~evil/` names
// another user's home.
TEST(IsSimpleCommand, OnlyWhenTheShellRunsTheWordsAndNothingElse) {
  static const struct {
    const char* command;
    bool simple;
  } cases[] = {
      {"vesk-tui-hook claude Stop", true},
      {"'/a b/$x/vesk-tui-hook' codex Stop ", true},
      {"\"/a b/vesk-tui-hook\"  codex\tStop", true},
      {"/a\\ b/vesk-tui-hook codex Stop", true},
      {"~/bin/vesk-tui-hook codex Stop", true},
      {"touch${IFS}/tmp/X;/vesk-tui-hook copilot Stop", false},
      {"$(touch /tmp/X)/vesk-tui-hook copilot Stop", false},
      {"`touch /tmp/X`/vesk-tui-hook copilot Stop", false},
      {"\"$(touch /tmp/X)/vesk-tui-hook\" copilot Stop", false},
      {"\"`id`/vesk-tui-hook\" copilot Stop", false},
      {"vesk-tui-hook\nclaude\nStop", false},
      {"vesk-tui-hook claude Stop|sh", false},
      {"vesk-tui-hook claude Stop&", false},
      {"vesk-tui-hook claude Stop>/tmp/x", false},
      {"/opt/*/vesk-tui-hook claude Stop", false},
      {"~evil/vesk-tui-hook claude Stop", false},
      {"x ~/vesk-tui-hook", false},
      {"vesk-tui-hook claude Stop #", false},
      {"A=1 vesk-tui-hook claude Stop", false},
      {"'open", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_simple_command(c.command), c.simple) << c.command;
}

}  // namespace
}  // namespace vesk_tui_journal
