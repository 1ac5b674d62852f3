#include "tui/journal/view/journal_tail.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tui/server/journal_record.h"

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

// What the server does at a rotation: FILE.N becomes FILE.N+1, the journal FILE.1, and a new
// journal holding `first` takes its place.
void rotate(const std::string& path, const std::string& first = "") {
  ASSERT_TRUE(vesk_test::rotate_journal(path, first));
}

// Lines with the file each came from.
std::vector<std::string> read_with_files(JournalTail& tail) {
  std::vector<std::string> seen;
  auto read = tail.read_new([&](std::string_view text, std::uint64_t n) {
    seen.push_back(tail.file().substr(tail.file().rfind('/') + 1) + ":" + std::to_string(n) + ":" + std::string(text));
  });
  EXPECT_TRUE(read) << read.error().chain();
  return seen;
}

TEST(JournalTail, ReadsTheRotatedFilesOldestFirstAsOneJournal) {
  TempDir dir;
  const std::string path = dir.file("j");
  append_file(path + ".3", "a\n");
  append_file(path + ".1", "c\nd\n");
  append_file(path, "e\n");
  for (const char* other : {".01", ".x", ".1.gz", ".2a", "j"}) append_file(path + other, "not the journal's\n");
  auto tail = JournalTail::open(path);
  ASSERT_TRUE(tail) << tail.error().chain();
  EXPECT_EQ(read_with_files(*tail), (std::vector<std::string>{"j.3:1:a", "j.1:1:c", "j.1:2:d", "j:1:e"}))
      << "a missing number is no hole in the journal";
  append_file(path, "f\n");
  EXPECT_EQ(read_with_files(*tail), (std::vector<std::string>{"j:2:f"}));
}

TEST(JournalTail, LeavesOutRotatedFilesWrittenBeforeSince) {
  TempDir dir;
  const std::string path = dir.file("j");
  append_file(path + ".2", "old\n");
  append_file(path + ".1", "recent\n");
  append_file(path, "now\n");
  const time_t day_ago = ::time(nullptr) - 86400;
  const utimbuf times{day_ago, day_ago};
  ASSERT_EQ(::utime((path + ".2").c_str(), &times), 0);
  const std::int64_t hour_ago_ms = (static_cast<std::int64_t>(::time(nullptr)) - 3600) * 1000;
  auto since = JournalTail::open(path, hour_ago_ms);
  ASSERT_TRUE(since);
  EXPECT_EQ(read_with_files(*since), (std::vector<std::string>{"j.1:1:recent", "j:1:now"}));
  auto whole = JournalTail::open(path);
  ASSERT_TRUE(whole);
  EXPECT_EQ(read_with_files(*whole).size(), 3u);
}

// A journal record of sequence `n` recorded at second `n` of the epoch.
std::string record_at_second(int n) {
  std::string line = vesk_tui_server::record_line(R"({"kind":"k"})", "key_" + std::to_string(n), "request",
                                                  static_cast<std::uint64_t>(n),
                                                  "1970-01-01T00:00:0" + std::to_string(n) + ".000Z");
  line.pop_back();
  return line;
}

TEST(JournalTail, LeavesOutFilesThatBeginAfterUntil) {
  TempDir dir;
  const std::string path = dir.file("j");
  append_file(path + ".3", record_at_second(1) + "\n" + record_at_second(2) + "\n");
  append_file(path + ".2", "not a record\n" + record_at_second(3) + "\n");
  append_file(path + ".1", record_at_second(4) + "\n");
  append_file(path, record_at_second(5) + "\n" + record_at_second(6) + "\n");
  static const struct {
    std::optional<std::int64_t> until_ms;
    std::vector<std::string> files;
    const char* note;
  } cases[] = {
      {std::nullopt, {"j.3", "j.3", "j.2", "j.2", "j.1", "j", "j"}, "without --until, all"},
      {1500, {"j.3", "j.3", "j.2", "j.2"}, "the newer files begin after it; j.2's first line tells no time: read"},
      {4000, {"j.3", "j.3", "j.2", "j.2", "j.1"}, "inclusive: a file that begins at it is read"},
      {5500, {"j.3", "j.3", "j.2", "j.2", "j.1", "j", "j"}, "the journal begins before it"},
      {500, {"j.2", "j.2"}, "every file that tells its time begins after it"},
  };
  for (const auto& c : cases) {
    auto tail = JournalTail::open(path, std::nullopt, c.until_ms);
    ASSERT_TRUE(tail) << c.note << ": " << tail.error().chain();
    std::vector<std::string> files;
    ASSERT_TRUE(tail->read_new([&](std::string_view, std::uint64_t) {
      files.push_back(tail->file().substr(tail->file().rfind('/') + 1));
    }));
    EXPECT_EQ(files, c.files) << c.note;
  }
}

TEST(JournalTail, StartsInARotatedFileLeavingOutTheOlderOnes) {
  TempDir dir;
  const std::string path = dir.file("j");
  append_file(path + ".3", "a\n");
  append_file(path + ".2", "b\nc\n");
  append_file(path + ".1", "d\n");
  append_file(path, "e\n");
  auto tail = JournalTail::open(path);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->older_count(), 3u);
  EXPECT_EQ(tail->older_name(1), path + ".2");
  tail->start_in_older(1, 2);  // the line "c"
  EXPECT_EQ(read_with_files(*tail), (std::vector<std::string>{"j.2:1:c", "j.1:1:d", "j:1:e"}));
}

TEST(JournalTail, FollowingCarriesAcrossRotationsAndNoticesAFileRenamedOver) {
  static const struct {
    std::function<void(const std::string& path)> change;
    std::vector<std::string> expected;  // lines of the next read
    bool replaced;
    const char* note;
  } cases[] = {
      {[](const std::string& path) {
         append_file(path, "two\n");
         rotate(path, "three\n");
       },
       {"j:2:two", "j:1:three"}, false, "lines written just before the rotation come first"},
      {[](const std::string& path) {
         rotate(path, "two\n");
         rotate(path, "three\n");
         append_file(path, "four\n");
       },
       {"j.1:1:two", "j:1:three", "j:2:four"}, false, "two rotations between reads: the file between is read whole"},
      {[](const std::string& path) { rotate(path); }, {}, false, "a rotation with nothing new yet"},
      {[](const std::string& path) {
         append_file(path + ".other", "x1\nx2\nx3\nx4\n");
         ASSERT_EQ(::rename((path + ".other").c_str(), path.c_str()), 0);
       },
       {}, true, "renamed over by a larger file"},
      {[](const std::string& path) {
         append_file(path + ".other", "x1\n");
         ASSERT_EQ(::rename((path + ".other").c_str(), path.c_str()), 0);
       },
       {}, true, "renamed over by a smaller file"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("j");
    append_file(path, "one\n");
    auto tail = JournalTail::open(path);
    ASSERT_TRUE(tail);
    ASSERT_EQ(read_with_files(*tail), (std::vector<std::string>{"j:1:one"}));
    c.change(path);
    EXPECT_EQ(read_with_files(*tail), c.expected) << c.note;
    EXPECT_EQ(tail->started_over(), c.replaced) << c.note;
    EXPECT_EQ(tail->replaced(), c.replaced) << c.note;
    if (c.replaced) {
      const auto again = read_with_files(*tail);
      ASSERT_FALSE(again.empty()) << c.note;
      EXPECT_EQ(again.front(), "j:1:x1") << c.note << ": the new file from its start";
      EXPECT_FALSE(tail->started_over()) << c.note;
    }
    append_file(path, "later\n");
    const auto later = read_with_files(*tail);
    ASSERT_EQ(later.size(), 1u) << c.note << ": nothing read twice";
    EXPECT_EQ(later[0].substr(later[0].rfind(':') + 1), "later") << c.note;
  }
}

}  // namespace
}  // namespace vesk_tui_journal
