#include "tui/server/journal.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "server_process.h"
#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/match.h"

namespace {

using vesk_test::at;
using vesk_test::Json;
using vesk_test::JsonDocument;
using vesk_test::text_at;
using vesk_test::read_lines;
using vesk_test::sample_event;
using vesk_test::TempDir;
using vesk_tui_server::AppendRequest;
using vesk_tui_server::Journal;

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
  JsonDocument record = vesk_test::json(lines[1]);
  EXPECT_EQ(text_at(record.root(), {"sequence"}), "2");
  EXPECT_EQ(text_at(record.root(), {"idempotency_key"}), "mutation_b");
  EXPECT_EQ(text_at(record.root(), {"request_id"}), "request_mutation_b");
  EXPECT_EQ(text_at(record.root(), {"event", "kind"}), "agent.tool.started");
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
    auto again = (*journal)->append(request("mutation_a"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sequence, 1u);
    EXPECT_TRUE(again->replayed);
  }
  auto reopened = Journal::open(dir.file("j"));
  ASSERT_TRUE(reopened) << reopened.error().chain();
  EXPECT_EQ((*reopened)->records(), 2u);
  auto replay = (*reopened)->append(request("mutation_b"));
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->sequence, 2u);
  EXPECT_TRUE(replay->replayed);
  EXPECT_EQ(replay->event_id, "event-2");
  auto next = (*reopened)->append(request("mutation_c"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->sequence, 3u) << "sequences continue after a restart";
  EXPECT_EQ(read_lines(dir.file("j")).size(), 3u);
}

TEST(Journal, KnownKeyWithAnotherEventIsAConflictAndWritesNothing) {
  TempDir dir;
  auto journal = Journal::open(dir.file("j"));
  ASSERT_TRUE(journal);
  ASSERT_TRUE((*journal)->append(request("mutation_a")));
  auto conflict = (*journal)->append(request("mutation_a", sample_event("agent.tool.started")));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "idempotency.conflict");
  EXPECT_EQ(read_lines(dir.file("j")).size(), 1u);
  const Json* contract = vesk_tui_core::resource::CATALOG.error_contract("idempotency.conflict");
  ASSERT_NE(contract, nullptr);
  EXPECT_TRUE(vesk_tui_core::resource::catalog_value_matches(conflict.error().details.root(), at(*contract, {"details"})));
}

TEST(Journal, OpeningCutsOffAnUnterminatedTailButRefusesAForeignLine) {
  TempDir dir;
  {
    auto journal = Journal::open(dir.file("j"));
    ASSERT_TRUE(journal);
    ASSERT_TRUE((*journal)->append(request("mutation_a")));
  }
  std::ofstream(dir.file("j"), std::ios::app) << "{\"event\":{\"kind\":\"cut";
  {
    auto journal = Journal::open(dir.file("j"));
    ASSERT_TRUE(journal) << journal.error().chain();
    EXPECT_EQ((*journal)->truncated_tail_lines(), 1u);
    auto next = (*journal)->append(request("mutation_b"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->sequence, 2u);
  }
  EXPECT_EQ(read_lines(dir.file("j")).size(), 2u);
  for (const std::string& line : read_lines(dir.file("j"))) EXPECT_TRUE(vesk_tui_core::read_json(line)) << line;

  std::ofstream(dir.file("k")) << "not a record\n";
  auto refused = Journal::open(dir.file("k"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().chain().find("line 1 is not a journal record"), std::string::npos)
      << refused.error().chain();
}

TEST(Journal, SecondOpenOfTheSameFileIsRefused) {
  TempDir dir;
  auto first = Journal::open(dir.file("j"));
  ASSERT_TRUE(first);
  auto second = Journal::open(dir.file("j"));
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().chain().find("another server holds this journal"), std::string::npos);
}

TEST(Journal, FullDiskIsAnOperationFailureNeverAnAcknowledgement) {
  auto journal = Journal::open("/dev/full");
  ASSERT_TRUE(journal) << journal.error().chain();
  auto outcome = (*journal)->append(request("mutation_a"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "operation.failed");
  EXPECT_FALSE(outcome.error().retryable);
  EXPECT_NE(outcome.error().message.find("No space left on device"), std::string::npos) << outcome.error().message;
  // The failed key was not committed: trying again fails again instead of replaying.
  EXPECT_FALSE((*journal)->append(request("mutation_a")));
}

TEST(AppendResult, MatchesMutationResultOfJournalAppendResultInTheCatalog) {
  // MutationResult's body with its parameter T bound to JournalAppendResult.
  JsonDocument body;
  body.root() = body.arena().copy(at(vesk_tui_core::resource::CATALOG.get(), {"generics", "MutationResult", "body"}));
  vesk_test::set_at(body, {"fields", "value", "type"}, vesk_test::json(R"({"kind":"ref","name":"JournalAppendResult"})").root());
  for (bool replayed : {false, true}) {
    JsonDocument result = vesk_tui_server::append_result({42, "event-42", "vesk_agent", replayed});
    EXPECT_TRUE(vesk_tui_core::resource::catalog_value_matches(result.root(), body.root()))
        << vesk_tui_core::to_compact(result.root());
    EXPECT_EQ(text_at(result.root(), {"value", "sequence"}), "42");
    EXPECT_EQ(at(result.root(), {"replayed"}).as_boolean(), replayed);
  }
}

}  // namespace
