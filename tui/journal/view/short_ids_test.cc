#include "tui/journal/view/short_ids.h"

#include <gtest/gtest.h>

namespace vesk_tui_journal {
namespace {

TEST(ShortIds, KeepsTheShortestUniqueBeginningOfAtLeastEightCharacters) {
  static const struct {
    std::vector<std::string> held;
    std::string id;
    std::string shown;
    const char* note;
  } cases[] = {
      {{"6f1c9a2e-3b7d-4e58"}, "6f1c9a2e-3b7d-4e58", "6f1c9a2e", "alone: eight characters"},
      {{"abc"}, "abc", "abc", "shorter than eight"},
      {{"ses_d84f12abXYZ", "ses_d84f12cdQRS"}, "ses_d84f12abXYZ", "ses_d84f12a", "opencode ids sharing ten"},
      {{"ses_d84f12abXYZ", "ses_d84f12cdQRS"}, "ses_d84f12cdQRS", "ses_d84f12c", "the other one"},
      {{"019b2a4f-6c1e-7d3a", "019b2a4f-6c2f-7000", "7e000000-0000"}, "019b2a4f-6c1e-7d3a", "019b2a4f-6c1",
       "time-ordered codex ids"},
      {{"019b2a4f-6c1e-7d3a", "019b2a4f-6c2f-7000", "019b2a4f-6c1e-7e00"}, "019b2a4f-6c1e-7d3a",
       "019b2a4f-6c1e-7d", "grown past the nearer of two neighbours"},
      {{"agenttree_4b08c1afb167", "agenttree_4b08c1afzz00"}, "agenttree_4b08c1afb167", "agenttree_4b08c1afb",
       "a topology id keeps its prefix and eight digits, then grows"},
      {{"agentnode_d1051835aaaa"}, "agentnode_d1051835aaaa", "agentnode_d1051835", "topology id alone"},
      {{"ses_d84f12abXYZ"}, "ses_d84f12cdQRS", "ses_d84f12c", "an id not held still differs from those held"},
      {{"ses_d84f12abXYZ", "ses_d84f12abXYZ"}, "ses_d84f12abXYZ", "ses_d84f", "an id added twice is one id"},
  };
  for (const auto& c : cases) {
    ShortIds ids;
    for (const std::string& id : c.held) ids.add(id);
    EXPECT_EQ(ids.shorten(c.id), c.shown) << c.note;
  }
}

TEST(ShortIds, ListsTheIdsABeginningMatches) {
  ShortIds ids;
  for (const char* id : {"ses_d84f12ab", "ses_d84f12cd", "ses_e0", "6f1c"}) ids.add(id);
  EXPECT_EQ(ids.starting_with("ses_d84f", 10), (std::vector<std::string>{"ses_d84f12ab", "ses_d84f12cd"}));
  EXPECT_EQ(ids.starting_with("ses_d84f", 1), (std::vector<std::string>{"ses_d84f12ab"}));
  EXPECT_EQ(ids.starting_with("ses_d84f12c", 10), (std::vector<std::string>{"ses_d84f12cd"}));
  EXPECT_TRUE(ids.starting_with("x", 10).empty());
}

}  // namespace
}  // namespace vesk_tui_journal
