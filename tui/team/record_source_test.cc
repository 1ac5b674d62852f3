#include "tui/team/record_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tui/server/journal_record.h"

namespace vesk_team {
namespace {

using vesk_test::TempDir;

std::string line_of(std::uint64_t sequence, const std::string& kind = "agent.turn.started") {
  return vesk_tui_server::record_line(R"({"kind":")" + kind + R"("})", "key-" + std::to_string(sequence), "r", sequence,
                                      "2026-12-15T09:30:00.000Z");
}

void write(const std::string& path, const std::vector<std::uint64_t>& sequences, const std::string& extra = "") {
  std::ofstream out(path, std::ios::app);
  for (std::uint64_t s : sequences) out << line_of(s);
  out << extra;
}

std::vector<std::uint64_t> sequences(const std::vector<SourceLine>& lines) {
  std::vector<std::uint64_t> out;
  for (const SourceLine& line : lines) out.push_back(line.sequence);
  return out;
}

TEST(RecordSource, HandsOutDurableRecordsInOrderAcrossRotatedFiles) {
  static const struct {
    const char* note;
    std::vector<std::uint64_t> file3, file2, file1, journal;
    std::uint64_t after, up_to;
    std::size_t max_lines;
    std::vector<std::uint64_t> expected;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> gap;
  } cases[] = {
      {"one file, up to the durable record", {}, {}, {}, {1, 2, 3, 4, 5}, 0, 3, 100, {1, 2, 3}, {}},
      {"from the cursor on", {}, {}, {}, {1, 2, 3, 4, 5}, 2, 5, 100, {3, 4, 5}, {}},
      {"a batch of two", {}, {}, {}, {1, 2, 3, 4, 5}, 0, 5, 2, {1, 2}, {}},
      {"oldest file first", {1, 2}, {3, 4}, {5, 6}, {7, 8}, 0, 8, 100, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
      {"starts in the file holding the next record", {1, 2}, {3, 4}, {5, 6}, {7, 8}, 3, 8, 100, {4, 5, 6, 7, 8}, {}},
      {"a rotated file's last record", {}, {1, 2}, {3, 4}, {}, 3, 4, 100, {4}, {}},
      {"nothing after an empty new journal", {}, {}, {1, 2}, {}, 2, 2, 100, {}, {}},
      {"retention removed what the cursor needed", {}, {}, {6, 7}, {8}, 2, 8, 100, {6, 7, 8}, std::make_pair(3, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    TempDir dir;
    const std::string journal = dir.file("journal.jsonl");
    if (!c.file3.empty()) write(journal + ".3", c.file3);
    if (!c.file2.empty()) write(journal + ".2", c.file2);
    if (!c.file1.empty()) write(journal + ".1", c.file1);
    write(journal, c.journal);
    RecordSource source(journal, c.after);
    std::vector<SourceLine> out;
    ASSERT_TRUE(source.read(c.up_to, c.max_lines, 1 << 20, out));
    EXPECT_EQ(sequences(out), c.expected);
    if (!out.empty()) {
      EXPECT_EQ(out[0].text + "\n", line_of(out[0].sequence));
      EXPECT_EQ(source.position(), out.back().sequence);
    }
    const auto gap = source.take_gap();
    ASSERT_EQ(gap.has_value(), c.gap.has_value());
    if (gap) {
      EXPECT_EQ(gap->first, c.gap->first);
      EXPECT_EQ(gap->last, c.gap->second);
    }
  }
}

TEST(RecordSource, FollowsARotationBetweenReads) {
  TempDir dir;
  const std::string journal = dir.file("journal.jsonl");
  write(journal, {1, 2, 3});
  RecordSource source(journal, 0);
  std::vector<SourceLine> out;
  ASSERT_TRUE(source.read(2, 100, 1 << 20, out));
  EXPECT_EQ(sequences(out), (std::vector<std::uint64_t>{1, 2}));
  // As the server rotates: the full file gets its last records, becomes FILE.1, a new one follows.
  write(journal, {4});
  ASSERT_EQ(::link(journal.c_str(), (journal + ".1").c_str()), 0);
  ASSERT_EQ(::unlink(journal.c_str()), 0);
  write(journal, {5, 6});
  out.clear();
  ASSERT_TRUE(source.read(6, 100, 1 << 20, out));
  EXPECT_EQ(sequences(out), (std::vector<std::uint64_t>{3, 4, 5, 6}));
  EXPECT_FALSE(source.take_gap());
}

TEST(RecordSource, NeverHandsOutALineThatMayStillBeCutOff) {
  TempDir dir;
  const std::string journal = dir.file("journal.jsonl");
  write(journal, {1, 2, 3});
  RecordSource source(journal, 0);
  std::vector<SourceLine> out;
  ASSERT_TRUE(source.read(2, 100, 1 << 20, out));
  ASSERT_EQ(sequences(out), (std::vector<std::uint64_t>{1, 2}));
  // A failed sync cuts record 3 off; the next record 3 is another event.
  ASSERT_EQ(::truncate(journal.c_str(), static_cast<off_t>(line_of(1).size() + line_of(2).size())), 0);
  {
    std::ofstream again(journal, std::ios::app);
    again << line_of(3, "tool.started") << R"({"event":{"kind":"x"},"seq)";
  }
  out.clear();
  ASSERT_TRUE(source.read(3, 100, 1 << 20, out));
  ASSERT_EQ(sequences(out), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(out[0].text + "\n", line_of(3, "tool.started"));
  out.clear();
  ASSERT_TRUE(source.read(3, 100, 1 << 20, out));
  EXPECT_TRUE(out.empty()) << "an unterminated line is never handed out";
}

TEST(RecordSource, PassesOverALineThatIsNotARecordAndSaysSo) {
  TempDir dir;
  const std::string journal = dir.file("journal.jsonl");
  write(journal, {1}, "not json at all\n");
  write(journal, {2});
  std::vector<std::string> notes;
  RecordSource source(journal, 0, [&](const std::string& note) { notes.push_back(note); });
  std::vector<SourceLine> out;
  ASSERT_TRUE(source.read(2, 100, 1 << 20, out));
  EXPECT_EQ(sequences(out), (std::vector<std::uint64_t>{1, 2}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_THAT(notes[0], ::testing::HasSubstr("is not a journal record"));
}

}  // namespace
}  // namespace vesk_team
