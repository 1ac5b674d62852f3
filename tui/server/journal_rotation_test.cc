// Rotation and retention of the journal's files, and a disk that fills up.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/json_literal.h"
#include "tests/support/protocol_lines.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"
#include "tui/server/journal.h"
#include "tui/server/journal_files.h"

namespace {

using vesk_test::read_file;
using vesk_test::read_lines;
using vesk_test::sample_event;
using vesk_test::TempDir;
using vesk_test::text_at;
using vesk_tui_server::AppendRequest;
using vesk_tui_server::Journal;
using vesk_tui_server::JournalOptions;
using vesk_tui_server::rotated_journal_path;

// The key is used twice, as the idempotency key and, prefixed, as the request id. The event is the
// same whatever the key, so two calls with one key make a true repeat that the journal answers as
// a replay.
AppendRequest request(const std::string& key) { return AppendRequest{"request_" + key, key, sample_event().clone()}; }

// The size is in bytes, and keep counts the rotated files without the current one. Leaving out
// keep_days leaves the age bound unset.
JournalOptions rotating(std::uint64_t size, unsigned keep, std::optional<unsigned> keep_days = std::nullopt) {
  JournalOptions options;
  options.rotation = {size, keep, keep_days};
  return options;
}

// The journal stores a sequence as a JSON string, so the text is read first and converted after. A
// test that expects an empty list for a rotated file that is not there relies on a missing file
// reading as no lines.
std::vector<std::uint64_t> sequences_in(const std::string& file) {
  std::vector<std::uint64_t> sequences;
  for (const std::string& line : read_lines(file))
    sequences.push_back(std::stoull(std::string(text_at(vesk_test::json(line).root(), {"sequence"}))));
  return sequences;
}

// With three records to a file, appends 4, 7, 10, 13, 16 and 19 each rotate first. That makes six
// full files, of which the newest three stay as FILE.1 to FILE.3. Records 1 to 9 are gone, and 19
// and 20 are in the current file.
TEST(JournalRotation, RenamesAFullJournalAtARecordBoundaryKeepsNAndSequencesContinue) {
  TempDir dir;
  const std::string path = dir.file("journal.jsonl");
  // The size of one record is measured in a journal of its own, so the test does not depend on the
  // length of the sample event. The probe key is one character shorter than the keys used below,
  // so three real lines come out slightly above 3 * line_size while two stay well under it.
  const std::size_t line_size = [&] {
    TempDir probe;
    auto journal = Journal::open(probe.file("j"));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
    // returns a size.
    EXPECT_TRUE(journal && (*journal)->append(request("mutation_00")));
    return read_file(probe.file("j")).size();
  }();
  {
    // Three records reach the size; the fourth append starts a new file.
    auto journal = Journal::open(path, rotating(3 * line_size, 3));
    ASSERT_TRUE(journal) << journal.error().chain();
    for (int i = 1; i <= 20; ++i) {
      // Counting from 101 gives every key the same length, so the lines stay nearly equal in size
      // and each file fills up at its third record.
      auto outcome = (*journal)->append(request("mutation_" + std::to_string(100 + i)));
      ASSERT_TRUE(outcome) << i;
      EXPECT_EQ(outcome->sequence, static_cast<std::uint64_t>(i));
    }
  }
  EXPECT_EQ(vesk_tui_server::rotated_journal_numbers(path), (std::vector<unsigned>{1, 2, 3})) << "--keep 3";
  const struct {
    std::string file;
    std::vector<std::uint64_t> sequences;
  } expected[] = {
      {rotated_journal_path(path, 3), {10, 11, 12}},
      {rotated_journal_path(path, 2), {13, 14, 15}},
      {rotated_journal_path(path, 1), {16, 17, 18}},
      {path, {19, 20}},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(sequences_in(e.file), e.sequences) << e.file;
    EXPECT_EQ(read_file(e.file).back(), '\n') << e.file << " ends at a record boundary";
    struct stat st {};
    ASSERT_EQ(::stat(e.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.file;
  }
  EXPECT_NE(::access((path + ".next").c_str(), F_OK), 0) << "no file of the rotation is left behind";

  // The first journal object is gone, so the next sequence has to come from what is on disk. The
  // current file holds two records and is still under the size, so record 21 joins them there.
  auto reopened = Journal::open(path, rotating(3 * line_size, 3));
  ASSERT_TRUE(reopened) << reopened.error().chain();
  auto next = (*reopened)->append(request("mutation_999"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->sequence, 21u) << "sequences continue after a restart";
}

TEST(JournalRotation, ARetryJustAfterARotationIsAnsweredNotRecordedTwice) {
  TempDir dir;
  const std::string path = dir.file("journal.jsonl");
  {
    // One byte is less than any record, so a file is full as soon as it holds one, and each new
    // key after the first rotates before it is written.
    auto journal = Journal::open(path, rotating(1, 8));
    ASSERT_TRUE(journal);
    ASSERT_TRUE((*journal)->append(request("mutation_a")));
    ASSERT_TRUE((*journal)->append(request("mutation_b")));  // rotates first: mutation_a is in FILE.1
    auto retried = (*journal)->append(request("mutation_a"));
    ASSERT_TRUE(retried);
    EXPECT_TRUE(retried->replayed);
    EXPECT_EQ(retried->sequence, 1u);
  }
  auto reopened = Journal::open(path, rotating(1, 8));
  ASSERT_TRUE(reopened);
  // The rows run in order against the same open journal and depend on it: the third row is a retry
  // only because the second has just recorded mutation_c.
  static const struct {
    const char* key;
    std::uint64_t sequence;
    const char* note;
  } cases[] = {
      {"mutation_b", 2, "a key of the newest rotated file, after a restart"},
      {"mutation_c", 3, "a new key continues the sequences"},
      {"mutation_c", 3, "a retry right after the rotation that the new key started"},
  };
  for (const auto& c : cases) {
    auto outcome = (*reopened)->append(request(c.key));
    ASSERT_TRUE(outcome) << c.note;
    EXPECT_EQ(outcome->sequence, c.sequence) << c.note;
  }
  // Counted once closed: a running journal renames its rotated files as it nears the size.
  reopened->reset();
  // Five more appends than records would show here as extra lines: the keys a, b and c were sent
  // six times in all, and each may be on disk once, whichever file now holds it.
  std::size_t lines = 0;
  for (const std::string& file : vesk_tui_server::journal_files_oldest_first(path)) lines += read_lines(file).size();
  EXPECT_EQ(lines, 3u);
}

// A rotation acknowledges its first group after the data sync alone, its names synced later: a
// power loss in between can leave any of its renames undone on disk, the new records still in
// FILE.next. Opening finishes such a rotation, and undoes one that wrote nothing yet.
TEST(JournalRotation, OpeningFinishesARotationWhoseNamesAPowerLossUndid) {
  // Six records in rising sequence: two of an older rotated file, two of the full journal, two
  // that the rotation wrote to FILE.next.
  const std::vector<std::string> lines = [] {
    // Real records from a real journal, so that the files of an interrupted rotation can be put
    // together by hand below and still load.
    TempDir scratch;
    auto journal = Journal::open(scratch.file("j"));
    for (int i = 1; i <= 6; ++i) EXPECT_TRUE(journal && (*journal)->append(request("mutation_" + std::to_string(i))));
    return read_lines(scratch.file("j"));
  }();
  // Must hold before the loop, which indexes lines up to 5.
  ASSERT_EQ(lines.size(), 6u);
  static const struct {
    unsigned older_at;  // the number the older rotated file has on disk
    bool linked;        // the full journal also named FILE.1
    const char* next;   // FILE.next: "records", "empty" or "partial"
    std::vector<std::uint64_t> journal, first, second;  // sequences after opening
    std::uint64_t next_sequence;
    const char* note;
  } cases[] = {
      {2, false, "records", {5, 6}, {3, 4}, {1, 2}, 7, "prepared and synced names, link and rename lost"},
      {2, true, "records", {5, 6}, {3, 4}, {1, 2}, 7, "the rename lost"},
      {1, false, "records", {5, 6}, {3, 4}, {1, 2}, 7, "made on the spot: the shift lost too"},
      {1, false, "empty", {3, 4}, {1, 2}, {}, 5, "a prepared file, no rotation yet"},
      {2, true, "partial", {3, 4}, {}, {1, 2}, 5, "linked, the group never written whole: undone"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("journal.jsonl");
    // The older rotated file gets sequences 1 and 2, and the journal gets 3 and 4. Where older_at
    // is 1, the shift from FILE.1 to FILE.2 did not reach the disk.
    std::ofstream(rotated_journal_path(path, c.older_at)) << lines[0] << "\n" << lines[1] << "\n";
    std::ofstream(path) << lines[2] << "\n" << lines[3] << "\n";
    // A hard link gives the journal's inode a second name, the state between linking FILE.1 and
    // renaming FILE.next over the journal.
    if (c.linked) {
      ASSERT_EQ(::link(path.c_str(), rotated_journal_path(path, 1).c_str()), 0);
    }
    // The first 40 bytes of a record have no line feed, so "partial" stands for a group that was
    // not written whole. Opening must then drop it and hand out sequence 5 again.
    const std::string next = std::string(c.next) == "records" ? lines[4] + "\n" + lines[5] + "\n"
                             : std::string(c.next) == "partial" ? lines[4].substr(0, 40)
                                                                : "";
    std::ofstream(path + ".next") << next;
    // ofstream creates files under the umask, which may leave them writable by the group, and a
    // journal like that is refused. For names that this case did not create, chmod simply fails,
    // and the result is ignored.
    for (const char* suffix : {"", ".next", ".1", ".2"}) ::chmod((path + suffix).c_str(), 0600);

    // The size of 1 MiB is far above these few lines, so no further rotation mixes with the one
    // that opening settles.
    auto journal = Journal::open(path, rotating(1 << 20, 8));
    ASSERT_TRUE(journal) << c.note << ": " << journal.error().chain();
    EXPECT_NE(::access((path + ".next").c_str(), F_OK), 0) << c.note;
    EXPECT_EQ(sequences_in(path), c.journal) << c.note;
    EXPECT_EQ(sequences_in(rotated_journal_path(path, 1)), c.first) << c.note;
    EXPECT_EQ(sequences_in(rotated_journal_path(path, 2)), c.second) << c.note;
    // If both names still led to one inode, each later append to the journal would also change
    // FILE.1. In the undone case there may be no FILE.1 to compare, so the check runs only when
    // both files exist.
    struct stat journal_st {}, first_st {};
    if (::stat(path.c_str(), &journal_st) == 0 && ::stat(rotated_journal_path(path, 1).c_str(), &first_st) == 0) {
      EXPECT_NE(journal_st.st_ino, first_st.st_ino) << c.note << ": the journal is not also FILE.1";
    }
    // A retry of the newest record is answered, not written again; a new key continues.
    const std::string newest = "mutation_" + std::to_string(c.next_sequence - 1);
    // Record i was appended as mutation_i with sequence i. A next_sequence of 7 therefore retries
    // mutation_6 from FILE.next, and 5 retries mutation_4, the last record of the full journal.
    auto retried = (*journal)->append(request(newest));
    ASSERT_TRUE(retried) << c.note;
    EXPECT_TRUE(retried->replayed) << c.note;
    EXPECT_EQ(retried->sequence, c.next_sequence - 1) << c.note;
    auto fresh = (*journal)->append(request("mutation_new"));
    ASSERT_TRUE(fresh) << c.note;
    EXPECT_EQ(fresh->sequence, c.next_sequence) << c.note;
  }
}

// Makes `file` look last written `days` ago.
void age(const std::string& file, int days) {
  // The extra minute puts the file just past the whole number of days, so an age equal to a bound
  // would count as older than it.
  const time_t then = ::time(nullptr) - days * 86400 - 60;
  const utimbuf times{then, then};
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

// Opening alone has to apply both bounds, as nothing is appended afterwards. In the third row the
// count drops FILE.3 and the age of 10 days, over the bound of 5, drops FILE.2.
TEST(JournalRotation, OpeningDropsRotatedFilesBeyondTheCountAndTheAge) {
  static const struct {
    std::vector<int> ages;        // in days, of FILE.1, FILE.2, ...
    bool journal_empty;           // the current file holds no record
    unsigned keep;
    std::optional<unsigned> keep_days;
    std::vector<unsigned> kept;
    const char* note;
  } cases[] = {
      {{0, 0, 0, 0, 0}, false, 2, std::nullopt, {1, 2}, "beyond the count"},
      {{0, 10, 40, 50}, false, 8, 30u, {1, 2}, "older than the days"},
      {{0, 10, 40}, false, 2, 5u, {1}, "both bounds"},
      {{40, 50}, false, 8, 30u, {}, "all too old"},
      {{40, 50}, true, 8, 30u, {1}, "the newest stays while the journal holds no record: it carries the sequence"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("journal.jsonl");
    std::uint64_t sequence = 0;
    // Goes from the oldest file to FILE.1, each with one record more than the one before. For two
    // files, FILE.2 ends at sequence 1 and FILE.1 at 2, so the last sequences rise towards the
    // newest file.
    for (std::size_t n = c.ages.size(); n >= 1; --n) {
      auto journal = Journal::open(dir.file("scratch"));
      ASSERT_TRUE(journal);
      // Records in rising sequence, oldest file first.
      for (std::uint64_t i = 0; i <= sequence; ++i) ASSERT_TRUE((*journal)->append(request("mutation_" + std::to_string(i))));
      sequence += 1;
      // Closed before the rename, so no open journal still holds the file. The rename also frees
      // the name, and the next round starts with a new scratch journal.
      journal->reset();
      ASSERT_EQ(::rename(dir.file("scratch").c_str(), rotated_journal_path(path, n).c_str()), 0);
      age(rotated_journal_path(path, n), c.ages[n - 1]);
    }
    // With journal_empty set, nothing is written at the path, and opening finds only the rotated
    // files.
    if (!c.journal_empty) {
      std::ofstream(path) << read_lines(rotated_journal_path(path, 1)).back() << "\n";
    }
    // The current file repeats FILE.1's last record or is empty; make its sequence the next one.
    if (!c.journal_empty) {
      std::string line = read_file(path);
      const std::string from = "\"sequence\":\"" + std::to_string(sequence) + "\"";
      line.replace(line.find(from), from.size(), "\"sequence\":\"" + std::to_string(sequence + 1) + "\"");
      // The 28 characters are the length of the text searched for. The new key, such as current_1
      // for mutation_1, keeps the record from repeating a key of FILE.1.
      line.replace(line.find("\"idempotency_key\":\"mutation_"), 28, "\"idempotency_key\":\"current_");
      std::ofstream(path, std::ios::trunc) << line;
    }
    auto journal = Journal::open(path, rotating(1 << 20, c.keep, c.keep_days));
    ASSERT_TRUE(journal) << c.note << ": " << journal.error().chain();
    EXPECT_EQ(vesk_tui_server::rotated_journal_numbers(path), c.kept) << c.note;
  }
}

TEST(JournalDisk, AFullDiskGetsARetryableErrorOnceReportedLeavesNoPartialRecordAndRecovers) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs to fill needs root";
  TempDir dir;
  vesk_test::SmallDisk disk(dir.file("disk"), "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (no CAP_SYS_ADMIN in this container?)";
  const std::string path = dir.file("disk") + "/journal.jsonl";
  const std::string filler = dir.file("disk") + "/filler";
  auto journal = Journal::open(path);
  ASSERT_TRUE(journal) << journal.error().chain();
  std::vector<std::string> notices;
  (*journal)->on_notice([&](const std::string& line) { notices.push_back(line); });
  // One record goes in while there is space. Its length is the unit for the check on whole records
  // further down.
  ASSERT_TRUE((*journal)->append(request("mutation_0")));
  disk.fill("filler");
  const std::string before = read_file(path);
  int refused = 0;
  // The journal's last page may still take a few records; then every append is refused.
  for (int i = 1; i <= 40 && refused < 4; ++i) {
    auto outcome = (*journal)->append(request("mutation_" + std::to_string(i)));
    if (outcome) {
      EXPECT_EQ(refused, 0) << "once refused, refused until space returns";
      continue;
    }
    ++refused;
    EXPECT_EQ(outcome.error().code(), "transport.closed");
    EXPECT_TRUE(outcome.error().retryable()) << "space may come back: the client tries again";
    EXPECT_NE(outcome.error().message().find("No space left on device"), std::string::npos) << outcome.error().message();
  }
  ASSERT_GE(refused, 4);
  const std::string after = read_file(path);
  // Works as a test for whole records because the kept lines are equally long, which holds while
  // their key numbers and sequences have one digit.
  EXPECT_EQ(after.size() % before.size(), 0u) << "only whole records stay";
  EXPECT_EQ(after.back(), '\n');
  ASSERT_EQ(notices.size(), 1u) << "one report for the whole outage";
  EXPECT_NE(notices[0].find("No space left on device"), std::string::npos) << notices[0];

  // Removing the filler gives the space back. The journal stays open, so it has to recover without
  // a restart.
  ASSERT_EQ(::unlink(filler.c_str()), 0);
  const std::uint64_t kept = read_lines(path).size();
  auto outcome = (*journal)->append(request("mutation_9"));
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->sequence, kept + 1) << "no sequence was used up by the refused appends";
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[1].find("written again"), std::string::npos) << notices[1];
  // Sequences start at 1 and rise, so a last sequence equal to the number of lines means that the
  // outage left no gap.
  EXPECT_EQ(sequences_in(path).back(), read_lines(path).size());
}

}  // namespace
