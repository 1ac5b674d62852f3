#include "tui/server/journal_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vesk_tui_server {
namespace {

using vesk_test::append_file;
using vesk_test::TempDir;

using Where = vesk_tui_core::Result<std::optional<std::uint64_t>>;

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What the server does at a rotation: FILE.N becomes FILE.N+1, the journal FILE.1, and a new
// journal holding `first` takes its place.
void rotate(const std::string& path, const std::string& first = "") {
  ASSERT_TRUE(vesk_test::rotate_journal(path, first));
}

// Each line read as "file:number@offset:text"; a long line's text is "(long)". With `stop_at`, the
// line whose text it is is put back.
std::vector<std::string> read_placed(JournalReader& reader, const std::string& stop_at = "") {
  std::vector<std::string> seen;
  auto place = [&](std::uint64_t number) {
    return base_name(reader.file()) + ":" + std::to_string(number) + "@" + std::to_string(reader.line_offset()) + ":";
  };
  auto read = reader.read_new(
      [&](std::string_view text, std::uint64_t number) {
        if (!stop_at.empty() && text == stop_at) return reader.put_back();
        seen.push_back(place(number) + std::string(text));
      },
      [&](std::uint64_t number) { seen.push_back(place(number) + "(long)"); });
  EXPECT_TRUE(read) << read.error().chain();
  return seen;
}

TEST(JournalReader, ReadsTheFilesOldestFirstHandingOutCompleteLinesWithTheirPlace) {
  TempDir dir;
  const std::string path = dir.file("j");
  append_file(path + ".2", "a\nbb\n");
  append_file(path + ".1", "c\nnever ended");
  append_file(path, "d\nee\nf");
  auto reader = JournalReader::open(path);
  ASSERT_TRUE(reader) << reader.error().chain();
  EXPECT_EQ(read_placed(*reader), (std::vector<std::string>{"j.2:1@0:a", "j.2:2@2:bb", "j.1:1@0:c", "j:1@0:d",
                                                            "j:2@2:ee"}))
      << "a rotated file's unterminated line never ends; the journal's waits";
  EXPECT_TRUE(read_placed(*reader).empty());
  append_file(path, "g\n");
  EXPECT_EQ(read_placed(*reader), (std::vector<std::string>{"j:3@5:fg"}));
}

TEST(JournalReader, FollowsEachRotationBetweenReadsOnceLosingAndRepeatingNothing) {
  static const struct {
    std::function<void(const std::string& path)> change;
    std::vector<std::string> expected;
    const char* note;
  } cases[] = {
      {[](const std::string& path) {
         append_file(path, "o\n");
         rotate(path, "three\n");
       },
       {"j:2@4:two", "j:1@0:three"}, "the partial line ends in the file rotated away"},
      {[](const std::string& path) {
         append_file(path, "o\nx\n");
         rotate(path);
         rotate(path, "y\n");
         rotate(path, "z\n");
       },
       {"j:2@4:two", "j:3@8:x", "j.1:1@0:y", "j:1@0:z"},
       "three rotations: the files between are read whole, an empty one too"},
      {[](const std::string& path) {
         append_file(path, "o\n");
         ASSERT_EQ(::link(path.c_str(), (path + ".1").c_str()), 0);
       },
       {"j:2@4:two"}, "halfway through a rotation the journal has two names"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("j");
    append_file(path, "one\ntw");
    auto reader = JournalReader::open(path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(read_placed(*reader), (std::vector<std::string>{"j:1@0:one"})) << c.note;
    c.change(path);
    EXPECT_EQ(read_placed(*reader), c.expected) << c.note;
    EXPECT_FALSE(reader->started_over()) << c.note;
    append_file(path, "later\n");
    const auto later = read_placed(*reader);
    ASSERT_EQ(later.size(), 1u) << c.note << ": nothing read twice";
    EXPECT_EQ(later[0].substr(later[0].rfind(':') + 1), "later") << c.note;
  }
}

// Every line read once, in order, wherever reading stops: in a rotated file, after a line too
// long to keep, in the journal.
TEST(JournalReader, APutBackLineIsTheFirstOfTheNextRead) {
  TempDir dir;
  const std::string path = dir.file("j");
  const std::string lines[] = {"a", "bb", "(long)", "ccc", "d", "ee", "f"};
  const std::string long_line(MAX_RECORD_LINE_BYTES + 1, 'x');
  append_file(path + ".1", "a\nbb\n" + long_line + "\nccc\n");
  append_file(path, "d\nee\nf\n");
  auto whole = JournalReader::open(path);
  ASSERT_TRUE(whole);
  const std::vector<std::string> all = read_placed(*whole);
  ASSERT_EQ(all.size(), std::size(lines));
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    const std::string& stop = lines[i];
    if (stop == "(long)") continue;
    auto reader = JournalReader::open(path);
    ASSERT_TRUE(reader);
    std::vector<std::string> seen = read_placed(*reader, stop);
    EXPECT_EQ(seen.size(), i) << "stopped at " << stop;
    for (const std::string& line : read_placed(*reader)) seen.push_back(line);
    EXPECT_EQ(seen, all) << "stopped at " << stop;
  }
}

TEST(JournalReader, StartsOverWhenTheJournalIsCutOrAnotherFileTakesItsPlace) {
  static const struct {
    std::function<void(const std::string& path)> change;
    bool replaced;
    std::vector<std::string> then;  // the next read
    const char* note;
  } cases[] = {
      {[](const std::string& path) {
         ASSERT_EQ(::truncate(path.c_str(), 2), 0);
         append_file(path, "x\n");
       },
       false, {"j:1@0:onx"}, "cut shorter than the lines read"},
      {[](const std::string& path) {
         append_file(path + ".other", "x1\nx2\nx3\n");
         ASSERT_EQ(::rename((path + ".other").c_str(), path.c_str()), 0);
       },
       true, {"j:1@0:x1", "j:2@3:x2", "j:3@6:x3"}, "another file renamed over it"},
      {[](const std::string& path) {
         rotate(path, "new\n");
         ASSERT_EQ(::unlink((path + ".1").c_str()), 0);
       },
       true, {"j:1@0:new"}, "rotated and removed before it was read again"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("j");
    append_file(path, "one\ntwo\n");
    auto reader = JournalReader::open(path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(read_placed(*reader).size(), 2u);
    c.change(path);
    EXPECT_TRUE(read_placed(*reader).empty()) << c.note;
    EXPECT_TRUE(reader->started_over()) << c.note;
    EXPECT_EQ(reader->replaced(), c.replaced) << c.note;
    EXPECT_EQ(read_placed(*reader), c.then) << c.note;
    EXPECT_FALSE(reader->started_over()) << c.note;
  }
}

TEST(JournalReader, StartsFromTheEndInTheNewestFileThatAnswers) {
  static const struct {
    const char* answering;  // the file that answers, or null
    std::uint64_t offset;
    std::vector<std::string> asked;
    std::vector<std::string> read;
  } cases[] = {
      {"j", 2, {"j"}, {"j:1@2:e"}},
      {"j.1", 2, {"j", "j.1"}, {"j.1:1@2:d", "j:1@0:c", "j:2@2:e"}},
      {"j.2", 0, {"j", "j.1", "j.2"}, {"j.2:1@0:a", "j.2:2@2:b", "j.1:1@0:c", "j.1:2@2:d", "j:1@0:c", "j:2@2:e"}},
      {nullptr, 0, {"j", "j.1", "j.2"}, {"j.2:1@0:a", "j.2:2@2:b", "j.1:1@0:c", "j.1:2@2:d", "j:1@0:c", "j:2@2:e"}},
  };
  for (const auto& c : cases) {
    const std::string note = c.answering ? c.answering : "none";
    TempDir dir;
    const std::string path = dir.file("j");
    append_file(path + ".2", "a\nb\n");
    append_file(path + ".1", "c\nd\n");
    append_file(path, "c\ne\n");
    auto reader = JournalReader::open(path);
    ASSERT_TRUE(reader);
    std::vector<std::string> asked;
    auto started = reader->start_from_end([&](int fd, const std::string& name) {
      asked.push_back(base_name(name));
      char first = 0;
      EXPECT_EQ(::pread(fd, &first, 1, 0), 1) << note << ": " << name;
      EXPECT_EQ(first, vesk_test::read_file(name).front()) << note << ": " << name << " is the file open as fd";
      if (c.answering && base_name(name) == c.answering) return Where(c.offset);
      return Where();
    });
    ASSERT_TRUE(started) << note;
    EXPECT_EQ(asked, c.asked) << note;
    EXPECT_EQ(read_placed(*reader), c.read) << note;
  }
}

TEST(JournalReader, FirstRecordIsTheFirstLineReadAsARecord) {
  const std::string record = record_line(R"({"kind":"k"})", "key", "request", 7, "2026-12-15T09:30:00.000Z");
  const struct {
    std::string bytes;
    std::optional<std::uint64_t> sequence;
    const char* note;
  } cases[] = {
      {"", std::nullopt, "empty"},
      {record.substr(0, record.size() - 1), std::nullopt, "no complete line yet"},
      {"not a record\n" + record, std::nullopt, "a first line that is not a record"},
      {record + "not a record\n", 7, "a record first"},
      {std::string(MAX_RECORD_LINE_BYTES + 1, ' ') + "\n" + record, std::nullopt,
       "a first line longer than any record"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    append_file(dir.file("j"), c.bytes);
    const vesk_tui_core::platform::Fd fd(::open(dir.file("j").c_str(), O_RDONLY | O_CLOEXEC));
    auto first = first_record(fd.get());
    ASSERT_TRUE(first) << c.note;
    ASSERT_EQ(first->has_value(), c.sequence.has_value()) << c.note;
    if (c.sequence) {
      EXPECT_EQ((*first)->sequence, *c.sequence) << c.note;
    }
  }
}

}  // namespace
}  // namespace vesk_tui_server
