#include "tui/journal/arguments.h"

#include <gtest/gtest.h>

namespace vesk_tui_journal {
namespace {

constexpr OptionSpec SPECS[] = {{"--journal", true}, {"--kind", true}, {"--json", false}};

TEST(ParseOptions, ReadsValuesFlagsAndRepeats) {
  auto parsed = parse_options({"--journal", "a", "--kind=agent.turn", "--json", "--kind", "agent.child",
                               "--journal=b"},
                              SPECS);
  ASSERT_TRUE(parsed) << parsed.error().chain();
  EXPECT_FALSE(parsed->help);
  EXPECT_EQ(*parsed->last("--journal"), "b") << "the last value wins where one is used";
  EXPECT_EQ(parsed->all("--kind"), (std::vector<std::string>{"agent.turn", "agent.child"}));
  EXPECT_TRUE(parsed->has("--json"));
  EXPECT_EQ(parsed->last("--missing"), nullptr);
  EXPECT_TRUE(parsed->all("--missing").empty());
}

TEST(ParseOptions, RefusesWhatItDoesNotKnow) {
  static const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--nope"}, "unknown option --nope"},
      {{"--nope=1"}, "unknown option --nope"},
      {{"--journal"}, "--journal needs a value"},
      {{"--json=yes"}, "--json takes no value"},
      {{"file"}, "unexpected argument \"file\""},
      {{"--"}, "unexpected argument \"--\""},
      {{"-j"}, "unexpected argument \"-j\""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_options(c.args, SPECS);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().chain(), c.message);
  }
}

TEST(ParseOptions, HelpAnywhereWins) {
  auto parsed = parse_options({"--nope", "-h"}, SPECS);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->help);
}

}  // namespace
}  // namespace vesk_tui_journal
