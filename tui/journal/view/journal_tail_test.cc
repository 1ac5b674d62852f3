#include "tui/journal/view/journal_tail.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vesk_tui_journal {
namespace {

using vesk_test::append_file;
using vesk_test::TempDir;

struct Seen {
  std::vector<std::string> lines;
  std::vector<std::uint64_t> numbers;
};

Seen read_new(JournalTail& tail) {
  Seen seen;
  auto read = tail.read_new([&](std::string_view text, std::uint64_t n) {
    seen.lines.emplace_back(text);
    seen.numbers.push_back(n);
  });
  EXPECT_TRUE(read) << read.error().chain();
  return seen;
}

TEST(JournalTail, HandsOutOnlyCompleteLinesAsTheFileGrows) {
  TempDir dir;
  const std::string path = dir.file("j");
  append_file(path, "one\ntwo\nthr");
  auto tail = JournalTail::open(path);
  ASSERT_TRUE(tail) << tail.error().chain();
  Seen first = read_new(*tail);
  EXPECT_EQ(first.lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(first.numbers, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(read_new(*tail).lines.empty()) << "nothing new";
  append_file(path, "ee");
  EXPECT_TRUE(read_new(*tail).lines.empty()) << "still no line feed";
  append_file(path, "\n\nfive\n");
  Seen later = read_new(*tail);
  EXPECT_EQ(later.lines, (std::vector<std::string>{"three", "", "five"}));
  EXPECT_EQ(later.numbers, (std::vector<std::uint64_t>{3, 4, 5}));
}

TEST(JournalTail, ALongLineArrivesWhole) {
  TempDir dir;
  const std::string path = dir.file("j");
  const std::string big(300000, 'x');
  append_file(path, big + "\nshort\n");
  auto tail = JournalTail::open(path);
  ASSERT_TRUE(tail);
  Seen seen = read_new(*tail);
  ASSERT_EQ(seen.lines.size(), 2u);
  EXPECT_EQ(seen.lines[0], big);
  EXPECT_EQ(seen.lines[1], "short");
}

TEST(JournalTail, ACutFileIsReadAgainButACutPartialLineIsOnlyDropped) {
  TempDir dir;
  const std::string path = dir.file("j");
  append_file(path, "one\ntwo\npart");
  auto tail = JournalTail::open(path);
  ASSERT_TRUE(tail);
  read_new(*tail);
  // A restarting server cuts off the unterminated tail, then appends.
  ASSERT_EQ(::truncate(path.c_str(), 8), 0);
  append_file(path, "three\n");
  Seen after_restart = read_new(*tail);
  EXPECT_FALSE(tail->started_over());
  EXPECT_EQ(after_restart.lines, (std::vector<std::string>{"three"}));
  EXPECT_EQ(after_restart.numbers, (std::vector<std::uint64_t>{3}));

  // A file replaced by a shorter one is read from its start.
  std::ofstream(path, std::ios::trunc) << "new\n";
  EXPECT_TRUE(read_new(*tail).lines.empty());
  EXPECT_TRUE(tail->started_over());
  Seen again = read_new(*tail);
  EXPECT_EQ(again.lines, (std::vector<std::string>{"new"}));
  EXPECT_EQ(again.numbers, (std::vector<std::uint64_t>{1}));
}

TEST(JournalTail, AMissingFileOrADirectoryIsAnError) {
  TempDir dir;
  static const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {dir.file("missing"), "No such file or directory"},
      {dir.path(), "Is a directory"},
  };
  for (const auto& c : cases) {
    auto tail = JournalTail::open(c.path);
    ASSERT_FALSE(tail) << c.path;
    EXPECT_EQ(tail.error().chain(), "read journal " + c.path + ": " + c.message);
  }
}

}  // namespace
}  // namespace vesk_tui_journal
