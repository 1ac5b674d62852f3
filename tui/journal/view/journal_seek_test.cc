#include "tui/journal/view/journal_seek.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tui-core/platform/fd.h"

namespace vesk_tui_journal {
namespace {

// Lines "r0".."r<n-1>", each 10 bytes with its line feed, so line k starts at 10 * k.
std::string numbered_lines(int n, const std::string& tail = "") {
  std::string text;
  for (int i = 0; i < n; ++i) {
    std::string line(1, 'r');
    line += std::to_string(i);
    line.resize(9, '.');
    text += line + "\n";
  }
  return text + tail;
}

TEST(StartOfLast, ReadsBackwardsToTheLineWhereTheLastMatchesBegin) {
  static const struct {
    int lines;
    std::string partial;  // a last line still being written
    std::size_t count;
    int every;  // lines whose number is a multiple of it match
    std::uint64_t floor;
    std::uint64_t start;
    const char* note;
    std::size_t found;  // how many it reports found
  } cases[] = {
      {100, "", 3, 1, 0, 970, "the last three lines", 3},
      {100, "r100..", 3, 1, 0, 970, "a partial last line is not counted", 3},
      {100, "", 3, 10, 0, 700, "the last three that match: 70, 80, 90", 3},
      {100, "", 500, 1, 0, 0, "fewer lines than wanted: from the start", 100},
      {100, "", 1, 1000, 0, 0, "only line 0 matches: the first line", 1},
      {100, "", 50, 1, 600, 600, "never before the floor", 40},
      {20000, "", 2, 7000, 0, 70000, "across blocks: 7000 and 14000", 2},
      {1, "", 1, 1, 0, 0, "one line", 1},
      {0, "", 1, 1, 0, 0, "empty", 0},
  };
  vesk_test::TempDir dir;
  for (const auto& c : cases) {
    std::string name(1, 'j');
    name += std::to_string(&c - cases);
    const std::string path = dir.file(name);
    vesk_test::append_file(path, numbered_lines(c.lines, c.partial));
    auto wanted = [&](std::string_view line) {
      const int n = std::stoi(std::string(line.substr(1, line.find('.') - 1)));
      return n % c.every == 0;
    };
    std::size_t found = 0;
    auto start = start_of_last(path, c.count, wanted, c.floor, &found);
    ASSERT_TRUE(start) << c.note;
    EXPECT_EQ(*start, c.start) << c.note;
    EXPECT_EQ(found, c.found) << c.note;
    if (c.floor != 0) continue;
    // The same on a file already open.
    vesk_tui_core::platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::size_t found_open = 0;
    auto open_start = start_of_last_open(fd.get(), path, c.count, wanted, &found_open);
    ASSERT_TRUE(open_start) << c.note;
    EXPECT_EQ(*open_start, c.start) << c.note;
    EXPECT_EQ(found_open, c.found) << c.note;
  }
}

TEST(StartOfTime, BisectsOnTheRecordedTimes) {
  constexpr std::int64_t T0 = 1797327000000;  // 2026-12-15T09:30:00Z
  vesk_test::TempDir dir;
  const std::string path = dir.file("j.jsonl");
  std::string text;
  std::vector<std::uint64_t> starts;
  // 5000 records, one a second from T0; sizes vary with the sequence.
  for (int i = 0; i < 5000; ++i) {
    starts.push_back(text.size());
    const std::int64_t s = i;
    char at[40];
    std::snprintf(at, sizeof at, "2026-12-15T%02lld:%02lld:%02lld.000Z", static_cast<long long>(9 + (30 * 60 + s) / 3600),
                  static_cast<long long>((30 + s / 60) % 60), static_cast<long long>(s % 60));
    text += R"({"event":{"kind":"k"},"recorded_at":")" + std::string(at) + R"(","sequence":")" + std::to_string(i + 1) +
            "\"}\n";
  }
  vesk_test::append_file(path, text);
  static const struct {
    std::int64_t since_s;
    int first_wanted;  // the record that must not be skipped
  } cases[] = {{0, 0}, {1, 1}, {2500, 2500}, {4999, 4999}, {6000, 5000}};
  for (const auto& c : cases) {
    auto start = start_of_time(path, T0 + c.since_s * 1000);
    ASSERT_TRUE(start);
    const std::uint64_t wanted = c.first_wanted < 5000 ? starts[c.first_wanted] : text.size();
    EXPECT_LE(*start, wanted) << c.since_s;
    EXPECT_GE(*start + 64 * 1024 + 200, wanted) << c.since_s << ": reads little before it";
    EXPECT_TRUE(*start == 0 || text[*start - 1] == '\n') << "a line start";
  }
}

}  // namespace
}  // namespace vesk_tui_journal
