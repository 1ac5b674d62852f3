#include "tui/journal/view/journal_view.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tui/journal/fake_environment.h"

namespace vesk_tui_journal {
namespace {

using testing::FakeEnvironment;

constexpr OptionSpec VIEW_OPTIONS[] = {{"--journal", true}, {"--since", true}, {"--agent", true}};

ParsedOptions options_of(const std::vector<std::string>& args) {
  auto parsed = parse_options(args, VIEW_OPTIONS);
  EXPECT_TRUE(parsed) << parsed.error().chain();
  return parsed ? *parsed : ParsedOptions{};
}

TEST(JournalView, TheJournalFromTheOptionElseTheEnvironment) {
  static const struct {
    std::vector<std::string> args;
    const char* variable;  // VESK_TUI_JOURNAL; null: unset
    const char* path;      // "" when it fails
    const char* error;
  } cases[] = {
      {{"--journal", "a.jsonl"}, "b.jsonl", "a.jsonl", ""},
      {{}, "b.jsonl", "b.jsonl", ""},
      {{}, nullptr, "", "no journal: give --journal FILE or set VESK_TUI_JOURNAL"},
      {{}, "", "", "no journal: give --journal FILE or set VESK_TUI_JOURNAL"},
      {{"--journal="}, "b.jsonl", "", "--journal needs a file name"},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    if (c.variable != nullptr) env.variables[JOURNAL_ENV] = c.variable;
    const auto path = journal_path(options_of(c.args), env);
    if (*c.path == '\0') {
      ASSERT_FALSE(path) << *path;
      EXPECT_EQ(path.error().chain(), c.error);
    } else {
      ASSERT_TRUE(path) << path.error().chain();
      EXPECT_EQ(*path, c.path);
    }
  }
}

TEST(JournalView, OpeningSaysWhyWithTheStatusToEndWith) {
  vesk_test::TempDir dir;
  const std::string journal = dir.file("j.jsonl");
  vesk_test::append_file(journal, "");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{}, EXIT_USAGE, "tree: no journal: give --journal FILE or set VESK_TUI_JOURNAL"},
      {{"--journal", journal, "--agent="}, EXIT_USAGE, "tree: a filter needs a value that is not empty"},
      {{"--journal", dir.file("none.jsonl")}, EXIT_FAILED, "read journal " + dir.file("none.jsonl") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    auto view = open_journal_view(options_of(c.args), "tree", env);
    ASSERT_FALSE(view) << c.message;
    EXPECT_EQ(view.error().status, c.status) << c.message;
    EXPECT_EQ(view.error().message.rfind(c.message, 0), 0u) << view.error().message;
    EXPECT_EQ(view.error().usage, nullptr) << c.message;
  }
}

TEST(JournalView, AnAgeIsCountedFromTheEnvironmentsClock) {
  vesk_test::TempDir dir;
  const std::string journal = dir.file("j.jsonl");
  vesk_test::append_file(journal, "");
  FakeEnvironment env;
  auto view = open_journal_view(options_of({"--journal", journal, "--since", "90s"}), "show", env);
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(view->filter.since_ms, env.clock_ms - 90000);
}

}  // namespace
}  // namespace vesk_tui_journal
