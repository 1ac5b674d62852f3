/*
 * Drives the journal through opening, appending and reopening, and compares the outcomes with the
 * bytes and modes of the files on disk. Files are either written by a journal or laid out by hand
 * with record_line and write_file, mostly in a temporary folder of the test's own. A journal has
 * to be closed before its path is opened again, so tests that reopen keep the first one in an
 * inner scope. Write failures come from /dev/full, where opening works and writing does not. The
 * folder check and the shape of an append's result are tested without a journal.
 */
#include "tui/server/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/json_literal.h"
#include "tests/support/protocol_lines.h"
#include "tests/support/temp_dir.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/match.h"
#include "tui/server/recorded_at.h"

namespace {

using vesk_test::at;
using vesk_tui_core::Json;
using vesk_tui_core::JsonDocument;
using vesk_test::text_at;
using vesk_test::read_lines;
using vesk_test::sample_event;
using vesk_test::TempDir;
using vesk_tui_server::AppendRequest;
using vesk_tui_server::Journal;

// Two calls with one key and the default event make a repeat, which is replayed. The same key with
// another event makes a conflict.
AppendRequest request(const std::string& key, const JsonDocument& event = sample_event()) {
  return AppendRequest{"request_" + key, key, event.clone()};
}

TEST(Journal, AppendsOneDurableLinePerEventWithRisingSequence) {
  TempDir dir;
  auto journal = Journal::open(dir.file("j"));
  ASSERT_TRUE(journal) << journal.error().chain();
  auto first = (*journal)->append(request("mutation_a"));
  auto second = (*journal)->append(request("mutation_b", sample_event("agent.tool.started")));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->sequence, 1u);
  EXPECT_EQ(second->sequence, 2u);
  EXPECT_FALSE(first->replayed);

  auto lines = read_lines(dir.file("j"));
  ASSERT_EQ(lines.size(), 2u);
  // The second line is the one examined, as it differs from the first in key, sequence and event
  // kind, so a value carried over from the first append would show.
  JsonDocument record = vesk_test::json(lines[1]);
  EXPECT_EQ(text_at(record.root(), {"sequence"}), "2");
  EXPECT_EQ(text_at(record.root(), {"idempotency_key"}), "mutation_b");
  EXPECT_EQ(text_at(record.root(), {"request_id"}), "request_mutation_b");
  EXPECT_EQ(text_at(record.root(), {"event", "kind"}), "agent.tool.started");
  // Parsing the line and printing it again must give the same bytes, so any extra white space in
  // the file would fail here.
  EXPECT_EQ(lines[0], vesk_tui_core::to_compact(vesk_test::json(lines[0]).root()))  // compact, keys in order
      << "journal lines are compact JSON";
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("j").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the journal holds agent data and is owner-only";
}

TEST(Journal, RepeatedKeyReplaysTheFirstOutcomeAlsoAfterReopening) {
  TempDir dir;
  {
    auto journal = Journal::open(dir.file("j"));
    ASSERT_TRUE(journal);
    ASSERT_TRUE((*journal)->append(request("mutation_a")));
    ASSERT_TRUE((*journal)->append(request("mutation_b")));
    // The retry comes after another key, so the journal must look the key up and not just compare
    // it with the last append.
    auto again = (*journal)->append(request("mutation_a"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sequence, 1u);
    EXPECT_TRUE(again->replayed);
  }
  auto reopened = Journal::open(dir.file("j"));
  ASSERT_TRUE(reopened) << reopened.error().chain();
  // Two records and not three: the replay in the first scope was answered without being written.
  EXPECT_EQ((*reopened)->records(), 2u);
  auto replay = (*reopened)->append(request("mutation_b"));
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->sequence, 2u);
  EXPECT_TRUE(replay->replayed);
  // The event id holds the sequence, and after a restart the whole outcome has to be rebuilt from
  // the file.
  EXPECT_EQ(replay->event_id, "event-2");
  auto next = (*reopened)->append(request("mutation_c"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->sequence, 3u) << "sequences continue after a restart";
  EXPECT_EQ(read_lines(dir.file("j")).size(), 3u);
}

TEST(Journal, EachLineCarriesItsRecordingTimeAndLinesWithoutOneStillLoad) {
  TempDir dir;
  // Taken right before and after the append, the two times bracket the stamp, so the test needs no
  // fixed clock.
  const auto before = std::chrono::system_clock::now();
  {
    auto journal = Journal::open(dir.file("j"));
    ASSERT_TRUE(journal);
    ASSERT_TRUE((*journal)->append(request("mutation_a")));
  }
  const auto after = std::chrono::system_clock::now();
  const std::string line = vesk_test::read_file(dir.file("j"));
  // Also pins the place of recorded_at, between idempotency_key and request_id in the order of
  // names, and its form: UTC with exactly three digits of a second.
  const std::regex stamped(
      R"re(,"idempotency_key":"mutation_a","recorded_at":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)","request_id":)re");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(line, match, stamped)) << line;
  const auto ms = vesk_tui_server::parse_rfc3339_ms(match[1].str());
  ASSERT_TRUE(ms);
  // Cuts a time down to whole milliseconds, the precision of the stamp. Without this, a stamp of
  // .345 could not be compared fairly with a clock reading of .3459.
  const auto ms_of = [](auto t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(*ms, ms_of(before) - 1) << "the server's UTC time of the append";
  EXPECT_LE(*ms, ms_of(after));

  // The same line as servers wrote it before they kept times.
  std::ofstream(dir.file("j"), std::ios::trunc) << std::regex_replace(line, std::regex(R"("recorded_at":"[^"]*",)"), "");
  // The rewritten line keeps its line feed, so it is loaded as a complete record and not cut off
  // as a tail.
  auto reopened = Journal::open(dir.file("j"));
  ASSERT_TRUE(reopened) << reopened.error().chain();
  auto replay = (*reopened)->append(request("mutation_a"));
  ASSERT_TRUE(replay);
  EXPECT_TRUE(replay->replayed) << "the key of a line without recorded_at was loaded";
  EXPECT_EQ(replay->sequence, 1u);
  auto next = (*reopened)->append(request("mutation_b"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->sequence, 2u);
}

// A key stands for one event. If a second event under it were answered as a replay, the client
// would believe that the event had been recorded.
TEST(Journal, KnownKeyWithAnotherEventIsAConflictAndWritesNothing) {
  TempDir dir;
  auto journal = Journal::open(dir.file("j"));
  ASSERT_TRUE(journal);
  ASSERT_TRUE((*journal)->append(request("mutation_a")));
  auto conflict = (*journal)->append(request("mutation_a", sample_event("agent.tool.started")));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code(), "idempotency.conflict");
  EXPECT_EQ(read_lines(dir.file("j")).size(), 1u);
  // The error's details are matched against the contract in the catalog, so the code and the
  // published shape cannot drift apart unnoticed.
  const Json* contract = vesk_tui_core::resource::CATALOG.error_contract("idempotency.conflict");
  ASSERT_NE(contract, nullptr);
  EXPECT_TRUE(vesk_tui_core::resource::catalog_value_matches(conflict.error().details(), at(*contract, {"details"})));
}

TEST(Journal, OpeningCutsOffAnUnterminatedTailButRefusesAForeignLine) {
  TempDir dir;
  {
    auto journal = Journal::open(dir.file("j"));
    ASSERT_TRUE(journal);
    ASSERT_TRUE((*journal)->append(request("mutation_a")));
  }
  // Leaves what a write that was interrupted leaves: the start of a record after a complete line,
  // with no line feed.
  std::ofstream(dir.file("j"), std::ios::app) << "{\"event\":{\"kind\":\"cut";
  {
    auto journal = Journal::open(dir.file("j"));
    ASSERT_TRUE(journal) << journal.error().chain();
    EXPECT_EQ((*journal)->truncated_tail_lines(), 1u);
    auto next = (*journal)->append(request("mutation_b"));
    ASSERT_TRUE(next);
    // The cut tail was never a record, so it uses up no sequence and the next append gets 2.
    EXPECT_EQ(next->sequence, 2u);
  }
  EXPECT_EQ(read_lines(dir.file("j")).size(), 2u);
  // Parsing each line shows that the new record starts on a line of its own and was not joined to
  // the remains of the tail.
  for (const std::string& line : read_lines(dir.file("j"))) EXPECT_TRUE(vesk_tui_core::read_json(line)) << line;

  std::ofstream(dir.file("k")) << "not a record\n";
  auto refused = Journal::open(dir.file("k"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().chain().find("line 1 is not a journal record"), std::string::npos)
      << refused.error().chain();
}

// One journal line as this server writes it, line feed included.
std::string record_line(const std::string& key, int sequence) {
  JsonDocument record = vesk_test::json("{}");
  vesk_test::set_at(record, {"event"}, sample_event().root());
  vesk_test::set_at(record, {"event_id"}, "event-" + std::to_string(sequence));
  vesk_test::set_at(record, {"idempotency_key"}, key);
  vesk_test::set_at(record, {"request_id"}, "request_" + key);
  vesk_test::set_at(record, {"sequence"}, std::to_string(sequence));
  std::string line = vesk_tui_core::to_compact(record.root());
  line += '\n';
  return line;
}

// The chmod sets the exact mode: a new file's mode depends on the umask, and an existing file
// would keep the one it had. Modes matter here because opening refuses or reports some of them.
void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

// A tail is cut only if complete records come before it and it starts as a record does. Even four
// bytes, {"ev, are enough for that, as they match the beginning of {"event":. The next test has
// the tails that fail one of these conditions.
TEST(Journal, OpensOnlyWhatReadsAsAJournalAndCutsOnlyARecordCutShort) {
  const std::string one = record_line("mutation_a", 1);
  const std::string two = record_line("mutation_b", 2);
  static const struct {
    std::string content;
    std::size_t records;  // after opening
    std::string kept;     // the file after opening: `content` minus a cut-off tail
    std::string note;
  } cases[] = {
      {"", 0, "", "an empty file"},
      {one + two, 2, one + two, "complete records"},
      {one + two.substr(0, 40), 1, one, "a record cut short after complete ones"},
      {one + "{\"ev", 1, one, "a record cut short within its first bytes"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("j"), c.content);
    auto journal = Journal::open(dir.file("j"));
    ASSERT_TRUE(journal) << c.note << ": " << journal.error().chain();
    EXPECT_EQ((*journal)->records(), c.records) << c.note;
    // Compares the file itself, as the right number of records in memory would not show that the
    // tail was also removed from disk.
    EXPECT_EQ(vesk_test::read_file(dir.file("j")), c.kept) << c.note;
  }
}

TEST(Journal, RefusesAFileThatIsNotAJournalAndLeavesItByteIdentical) {
  const std::string one = record_line("mutation_a", 1);
  // A complete record with just one member taken away, so the refusal can only be about the
  // missing request_id.
  JsonDocument no_request_id = vesk_test::json(one);
  vesk_test::erase_at(no_request_id, {"request_id"});
  // The binary row gives its length of 4, because a string built from the literal alone would end
  // at the leading zero byte and be empty.
  static const struct {
    std::string content;
    std::string message;  // part of the refusal
    std::string note;
  } cases[] = {
      {"notes without a line feed", "holds no complete line", "text without a line feed"},
      {"{\"event\":{\"kind\":\"cut", "holds no complete line", "no complete line at all, even if it starts as one"},
      {"not a record\n", "line 1 is not a journal record", "a line of text"},
      {"{\"a\":1}\n", "line 1 is not a journal record", "a JSON object without the journal's members"},
      {"[1,2]\n", "line 1 is not a journal record", "a JSON array"},
      {vesk_tui_core::to_compact(no_request_id.root()) + "\n", "line 1 is not a journal record: no request_id",
       "a record without its request id"},
      {one + "free text\n", "line 2 is not a journal record", "a record and then text"},
      {one + "free text", "last line does not start as a journal record", "a record and then unterminated text"},
      {std::string("\x00\x01\xff\n", 4), "line 1 is not a journal record", "binary bytes"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Mode 0640 is accepted for a real journal, so the refusal comes from the content. It also
    // differs from the 0600 of a new journal, so a mode changed before the refusal would be seen.
    write_file(dir.file("j"), c.content, 0640);
    auto journal = Journal::open(dir.file("j"));
    ASSERT_FALSE(journal) << c.note;
    EXPECT_NE(journal.error().chain().find(c.message), std::string::npos) << c.note << ": " << journal.error().chain();
    EXPECT_EQ(vesk_test::read_file(dir.file("j")), c.content) << c.note << ": the file must be left as it was";
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("j").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << c.note;
  }
}

TEST(Journal, NeverOpensThroughASymbolicLink) {
  static const struct {
    bool target_exists;
    std::string note;
  } cases[] = {
      {true, "a link to a journal"},
      {false, "a link to nothing, which an open that creates would follow"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string content = record_line("mutation_a", 1);
    if (c.target_exists) write_file(dir.file("target"), content);
    // In the second row the link's target does not exist. An open with O_CREAT follows such a link
    // and creates the target, so checking only existing files would miss this case.
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    auto journal = Journal::open(dir.file("link"));
    ASSERT_FALSE(journal) << c.note;
    EXPECT_NE(journal.error().chain().find("is a symbolic link"), std::string::npos)
        << c.note << ": " << journal.error().chain();
    if (c.target_exists) {
      EXPECT_EQ(vesk_test::read_file(dir.file("target")), content) << c.note;
    }
    // Says that the target exists afterwards exactly if it did before: with no target, the right
    // side is true, so the left side must be false.
    EXPECT_NE(::access(dir.file("target").c_str(), F_OK) == 0, !c.target_exists) << c.note << ": nothing created";
  }
}

// Write permission for group or others is a reason to refuse, while read permission is only
// reported through shared_mode. The reported column is not looked at for the refused rows.
TEST(Journal, ReportsAnExistingJournalOthersMayReadAndKeepsItsMode) {
  static const struct {
    mode_t mode;
    std::optional<unsigned> reported;
    std::string note;
  } cases[] = {
      {0600, std::nullopt, "owner only"},
      {0400, std::nullopt, "owner read-only"},
      {0640, 0640u, "group may read"},
      {0604, 0604u, "others may read"},
      {0620, std::nullopt, "group may write: refused"},
      {0666, std::nullopt, "everyone may read and write: refused"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("j"), record_line("mutation_a", 1), c.mode);
    auto journal = Journal::open(dir.file("j"));
    // Root passes permission checks, so under root a 0400 journal opens and goes on to the checks
    // for accepted files. For other users the open for writing fails.
    if (c.mode == 0400 && ::geteuid() != 0) {
      ASSERT_FALSE(journal) << c.note << ": a journal the server cannot write is refused";
      continue;
    }
    // 022 masks the write bits of group and others: 0620 leaves 020 and is refused, while 0640
    // leaves 0 and is accepted.
    if ((c.mode & 022) != 0) {
      ASSERT_FALSE(journal) << c.note;
      EXPECT_EQ(journal.error().chain(), "open journal " + dir.file("j") +
                                             ": it may be written by group or others, who could read and forge its "
                                             "records; name a journal of your own")
          << c.note;
      continue;
    }
    ASSERT_TRUE(journal) << c.note << ": " << journal.error().chain();
    EXPECT_EQ((*journal)->shared_mode(), c.reported) << c.note;
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("j").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.note << ": the mode is the owner's to change";
  }
  TempDir dir;
  auto created = Journal::open(dir.file("new"));
  ASSERT_TRUE(created);
  EXPECT_EQ((*created)->shared_mode(), std::nullopt) << "a journal created here is owner-only";
}

TEST(Journal, RefusesAnotherUsersJournalAndWarnsOfAFolderOthersMayWrite) {
  // Giving a file to another user needs root, so this half is left out otherwise. The mode is
  // 0600, which leaves the owner as the only reason to refuse.
  if (::geteuid() == 0) {
    TempDir dir;
    write_file(dir.file("j"), record_line("mutation_a", 1), 0600);
    ASSERT_EQ(::chown(dir.file("j").c_str(), 65534, 65534), 0);
    auto journal = Journal::open(dir.file("j"));
    ASSERT_FALSE(journal) << "planted by another user";
    EXPECT_EQ(journal.error().chain(), "open journal " + dir.file("j") +
                                           ": it belongs to another user, who could read and forge its records; "
                                           "name a journal of your own");
  }
  // The sticky bit makes the difference between 01777 and 0777: in a sticky folder, users cannot
  // rename or delete files of others, so the journal cannot be replaced. Write permission for the
  // group alone, 0770, already counts as exposed.
  static const struct {
    mode_t folder;
    bool exposed;
  } cases[] = {{0700, false}, {0755, false}, {01777, false}, {0777, true}, {0770, true}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string folder = dir.file("f");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // mkdir applies the umask to its mode, so the exact bits, the sticky one included, are set
    // separately.
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    const auto exposure = vesk_tui_server::journal_folder_exposure(folder + "/j");
    // An absent exposure becomes an empty string, so one comparison covers both kinds of row. The
    // journal file itself is not created, as only the folder's mode is in question.
    EXPECT_EQ(exposure.value_or(""),
              c.exposed ? "the journal's folder " + folder +
                              " may be written by group or others, who could put another file in the journal's place"
                        : "")
        << std::oct << c.folder;
  }
}

// Both opens happen in one process, so the lock must also work there. Classic fcntl record locks
// belong to the process and would let the second open through. The first journal has to stay alive
// until the end.
TEST(Journal, SecondOpenOfTheSameFileIsRefused) {
  TempDir dir;
  auto first = Journal::open(dir.file("j"));
  ASSERT_TRUE(first);
  auto second = Journal::open(dir.file("j"));
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().chain().find("another server holds this journal"), std::string::npos);
}

// Every write to /dev/full fails with ENOSPC although opening succeeds, which gives a full disk
// without root or a mount.
TEST(Journal, FullDiskIsAnOperationFailureNeverAnAcknowledgement) {
  auto journal = Journal::open("/dev/full");
  ASSERT_TRUE(journal) << journal.error().chain();
  auto outcome = (*journal)->append(request("mutation_a"));
  ASSERT_FALSE(outcome);
  // Here the error is final for the client, unlike on the filled tmpfs in the rotation tests,
  // where the same system error comes back as a retryable transport.closed.
  EXPECT_EQ(outcome.error().code(), "operation.failed");
  EXPECT_FALSE(outcome.error().retryable());
  EXPECT_NE(outcome.error().message().find("No space left on device"), std::string::npos) << outcome.error().message();
  // The failed key was not committed: trying again fails again instead of replaying.
  EXPECT_FALSE((*journal)->append(request("mutation_a")));
}

// A notice handler may call back into the journal, which would hang if append still held its lock
// while calling the handler.
TEST(Journal, ANoticeComesWithTheJournalUnlockedOncePerFailureAndBeforeItsClientIsTold) {
  auto opened = Journal::open("/dev/full");
  ASSERT_TRUE(opened) << opened.error().chain();
  Journal* journal = opened->get();
  std::vector<std::string> notices;
  std::vector<bool> unlocked;
  journal->on_notice([&](const std::string& line) {
    notices.push_back(line);
    // Asked from another thread, so that a lock held here shows as a wait, not a deadlock.
    auto asked = std::make_shared<std::atomic<bool>>(false);
    // The thread is detached because joining it would deadlock if the lock were held. It shares
    // ownership of the flag, as it may still be waiting when the handler has returned.
    std::thread([journal, asked] {
      (void)journal->records();
      *asked = true;
    }).detach();
    // If the lock is held, records() cannot return before this handler does, so the wait gives up
    // and stores false.
    unlocked.push_back(vesk_test::eventually([&] { return asked->load(); }));
  });
  EXPECT_FALSE(journal->append(request("mutation_a")));
  ASSERT_EQ(notices.size(), 1u) << "given before the append returned";
  EXPECT_TRUE(unlocked[0]) << "the journal's lock was held while the notice was given";
  EXPECT_NE(notices[0].find("No space left on device"), std::string::npos) << notices[0];
  // A different key, so the notice is held back because the failure is the same and not because
  // the request is.
  EXPECT_FALSE(journal->append(request("mutation_b")));
  EXPECT_EQ(notices.size(), 1u) << "the same failure again is not noticed again";
}

TEST(AppendResult, MatchesMutationResultOfJournalAppendResultInTheCatalog) {
  // MutationResult's body with its parameter T bound to JournalAppendResult.
  JsonDocument body;
  // The body is copied into this document's own arena, because the next step replaces a part of it
  // and the catalog is shared.
  body.root() = body.arena().copy(at(vesk_tui_core::resource::CATALOG.get(), {"generics", "MutationResult", "body"}));
  vesk_test::set_at(body, {"fields", "value", "type"}, vesk_test::json(R"({"kind":"ref","name":"JournalAppendResult"})").root());
  // Both values of replayed are tried, as a first outcome and a replayed one must have the same
  // shape.
  for (bool replayed : {false, true}) {
    JsonDocument result = vesk_tui_server::append_result({42, "event-42", "vesk_agent", replayed});
    EXPECT_TRUE(vesk_tui_core::resource::catalog_value_matches(result.root(), body.root()))
        << vesk_tui_core::to_compact(result.root());
    // The sequence goes in as the number 42 and comes out as text inside value, while replayed
    // sits beside value at the top level.
    EXPECT_EQ(text_at(result.root(), {"value", "sequence"}), "42");
    EXPECT_EQ(at(result.root(), {"replayed"}).as_boolean(), replayed);
  }
}

}  // namespace
