#include "tui/team/team_options.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vesk_team {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(TeamOptions, NoneWithoutReplicateAndTheMachineAsGiven) {
  auto none = team_options(std::nullopt, std::nullopt);
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_FALSE(*none);
  auto given = team_options("host=db dbname=team", "lap top");
  ASSERT_TRUE(given && *given);
  EXPECT_EQ((*given)->url, "host=db dbname=team");
  EXPECT_EQ((*given)->origin, "lap top");
}

TEST(TeamOptions, RefusesWhatCannotNameTheDatabaseOrTheMachine) {
  static const struct {
    std::optional<std::string> replicate, machine;
    const char* refusal;
  } cases[] = {
      {std::nullopt, "laptop", "--machine names this machine in a team database: it needs --replicate URL"},
      {"postgresql://u:s3cret@db/team", "laptop", "--replicate: "},
      {"host=db password=s3cret", "laptop", "--replicate: "},
      {"host=db", "", "--machine needs a name"},
      {"host=db", std::string(129, 'm'), "--machine takes a name of at most 128 bytes"},
      {"host=db", "lap\x1b[2Jtop", "--machine takes a name of printable characters"},
      {"host=db", " laptop", "without white space at either end"},
      {"host=db", "lap\xfftop", "--machine takes a name in UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    auto options = team_options(c.replicate, c.machine);
    ASSERT_FALSE(options);
    EXPECT_THAT(options.error().chain(), HasSubstr(c.refusal));
    EXPECT_THAT(options.error().chain(), Not(HasSubstr("s3cret")));
  }
  EXPECT_TRUE(check_origin(std::string(MAX_ORIGIN_BYTES, 'm')));
}

}  // namespace
}  // namespace vesk_team
