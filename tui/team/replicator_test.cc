#include "tui/team/replicator.h"

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tui/server/journal_record.h"
#include "tui/team/fake_sink.h"

namespace vesk_team {
namespace {

using namespace std::chrono_literals;
using testing::FakeSink;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Outcome = FakeSink::Outcome;
using Sequences = std::vector<std::uint64_t>;

std::string line_of(std::uint64_t sequence) {
  return vesk_tui_server::record_line(R"({"kind":"agent.turn.started"})", "key-" + std::to_string(sequence), "r",
                                      sequence, "2026-12-15T09:30:00.000Z");
}

// A journal of records 1 to `last`, a fake sink and a replicator between them, its notices kept.
struct Rig {
  explicit Rig(std::uint64_t last) : journal(dir.file("journal.jsonl")), log(std::make_shared<FakeSink::Log>()) {
    std::ofstream out(journal);
    for (std::uint64_t s = 1; s <= last; ++s) out << line_of(s);
    auto owned = std::make_unique<FakeSink>(log);
    sink = owned.get();
    settings.origin = "m";
    settings.journal_path = journal;
    settings.batch_rows = 3;
    settings.first_retry = 20ms;
    settings.last_retry = 50ms;
    settings.notice = [this](const std::string& line) {
      std::lock_guard lock(notices_mutex);
      notices.push_back(line);
    };
    pending = std::move(owned);
  }

  // Starts with `durable` the journal's last record at open; the sink's script is set by then.
  void start(std::uint64_t durable) {
    replicator = std::make_unique<Replicator>(settings, std::move(pending));
    ASSERT_TRUE(replicator->start(durable));
  }

  std::vector<std::string> said() {
    std::lock_guard lock(notices_mutex);
    return notices;
  }

  vesk_test::TempDir dir;
  std::string journal;
  std::shared_ptr<FakeSink::Log> log;
  FakeSink* sink = nullptr;  // the script, until start() hands the sink over
  std::unique_ptr<FakeSink> pending;
  ReplicatorSettings settings;
  std::mutex notices_mutex;
  std::vector<std::string> notices;
  std::unique_ptr<Replicator> replicator;  // ended first: its thread says what it says to `notices`
};

TEST(Replicator, ShipsDurableRecordsInBatchesInOrderAndKeepsItsSinksCursor) {
  Rig rig(8);
  // Records 6 to 8 are in the file but not durable yet: they wait for the journal's word.
  rig.start(5);
  ASSERT_TRUE(vesk_test::eventually([&] { return rig.replicator->replicated() == 5; }));
  rig.replicator->durable(8);
  ASSERT_TRUE(vesk_test::eventually([&] { return rig.replicator->replicated() == 8; }));
  rig.replicator->stop(10s);
  {
    std::lock_guard lock(rig.log->mutex);
    EXPECT_THAT(rig.log->batches, ElementsAre(Sequences{1, 2, 3}, Sequences{4, 5}, Sequences{6, 7, 8}));
    ASSERT_EQ(rig.log->values.size(), 8u);
    EXPECT_EQ(rig.log->values[0], "m|" + line_of(1).substr(0, line_of(1).size() - 1)) << "the line, without its feed";
    EXPECT_EQ(rig.log->opens.size(), 1u);
  }
  EXPECT_EQ(rig.replicator->replicated(), 8u);
  EXPECT_EQ(vesk_test::read_file(rig.journal + ".fake"), "origin m\ndatabase fake\nsequence 8\n");
  EXPECT_THAT(rig.said(), IsEmpty());
}

TEST(Replicator, ResumesFromItsSinksCursorOrStartsOverWhenTheCursorIsAnothers) {
  static const struct {
    const char* cursor;  // FILE.fake before the start; empty: none
    Sequences shipped;
    const char* notice;  // a part of the one line said; empty: none
  } cases[] = {
      {"", {1, 2, 3, 4, 5, 6}, ""},
      {"origin m\ndatabase fake\nsequence 4\n", {5, 6}, ""},
      {"origin m\ndatabase fake\nsequence 6\n", {}, ""},
      {"origin other\ndatabase fake\nsequence 4\n", {1, 2, 3, 4, 5, 6}, "was kept for \"other\" at fake"},
      {"origin m\ndatabase elsewhere\nsequence 4\n", {1, 2, 3, 4, 5, 6}, "replicating the journal to fake from"},
      {"origin m\ndatabase fake\nsequence 9\n", {1, 2, 3, 4, 5, 6}, "is past the journal's last record (6)"},
      {"origin m\n", {1, 2, 3, 4, 5, 6}, "is not a replication cursor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cursor);
    Rig rig(6);
    if (*c.cursor != '\0') std::ofstream(rig.journal + ".fake") << c.cursor;
    rig.start(6);
    ASSERT_TRUE(vesk_test::eventually([&] { return rig.replicator->replicated() == 6; }));
    rig.replicator->stop(10s);
    EXPECT_EQ(rig.log->held(), c.shipped);
    const auto said = rig.said();
    if (*c.notice == '\0') {
      EXPECT_THAT(said, IsEmpty());
    } else {
      ASSERT_EQ(said.size(), 1u);
      EXPECT_THAT(said[0], HasSubstr(c.notice));
    }
  }
}

TEST(Replicator, AFailingSinkIsRetriedWithGrowingBackOffAndHeardOfOnceAnOutage) {
  static const struct {
    const char* note;
    std::vector<FakeSink::Step> opens, receives;
    std::vector<std::string> notices;
    std::size_t expected_opens;
  } cases[] = {
      {"refused until it is not",
       {{Outcome::Fail, "refused 1"}, {Outcome::Fail, "refused 2"}, {Outcome::Fail, "refused 3"}, {Outcome::Fail, "refused 4"}},
       {},
       {"replication to fake stopped: refused 1; 5 records waiting; the local journal keeps recording; retrying",
        "replication to fake resumed; 2 records waiting"},
       5},
      {"a batch refused whole, then taken",
       {},
       {{Outcome::Fail, "deadlock"}},
       {"replication to fake stopped: deadlock; 5 records waiting; the local journal keeps recording; retrying",
        "replication to fake resumed; 2 records waiting"},
       2},
      {"a connection lost once is made again at once, unheard", {}, {{Outcome::Lose, "gone"}}, {}, 2},
      {"lost again right after: heard, with the reason it was not made again",
       {},
       {{Outcome::Lose, "gone"}, {Outcome::Lose, "gone again"}},
       {"replication to fake stopped: gone again; 5 records waiting; the local journal keeps recording; retrying",
        "replication to fake resumed; 2 records waiting"},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    Rig rig(5);
    rig.sink->opens.assign(c.opens.begin(), c.opens.end());
    rig.sink->receives.assign(c.receives.begin(), c.receives.end());
    rig.start(5);
    ASSERT_TRUE(vesk_test::eventually([&] { return rig.replicator->replicated() == 5; }));
    rig.replicator->stop(10s);
    EXPECT_EQ(rig.log->held(), (Sequences{1, 2, 3, 4, 5}));
    EXPECT_EQ(rig.said(), c.notices);
    std::lock_guard lock(rig.log->mutex);
    ASSERT_EQ(rig.log->opens.size(), c.expected_opens);
    // Each wait at least the one before, doubled, up to last_retry (20, 40, 50, 50 ms).
    std::chrono::milliseconds retry = rig.settings.first_retry;
    for (std::size_t i = 1; i <= c.opens.size(); ++i) {
      EXPECT_GE(rig.log->opens[i] - rig.log->opens[i - 1], retry) << "before open " << i + 1;
      retry = std::min(retry * 2, rig.settings.last_retry);
    }
  }
}

TEST(Replicator, TheCursorMovesOnlyPastBatchesTheSinkAccepted) {
  Rig rig(6);
  // The first batch goes in; the second fails for good.
  rig.sink->receives.push_back({Outcome::Accept, ""});
  for (int i = 0; i < 1000; ++i) rig.sink->receives.push_back({Outcome::Fail, "full"});
  rig.settings.last_retry = 20ms;
  rig.start(6);
  ASSERT_TRUE(vesk_test::eventually([&] {
    std::lock_guard lock(rig.log->mutex);
    return rig.log->receives >= 4;
  }));
  EXPECT_EQ(rig.replicator->replicated(), 3u);
  rig.replicator->stop(10s);
  EXPECT_EQ(rig.replicator->replicated(), 3u);
  EXPECT_EQ(rig.log->held(), (Sequences{1, 2, 3}));
  EXPECT_EQ(vesk_test::read_file(rig.journal + ".fake"), "origin m\ndatabase fake\nsequence 3\n");
  const auto said = rig.said();
  ASSERT_EQ(said.size(), 1u) << "one outage, heard once";
  EXPECT_THAT(said[0], HasSubstr("stopped: full; 3 records waiting"));
}

TEST(Replicator, ARowTheSinkRefusesOrCannotMakeIsLeftOutAloneWithALine) {
  Rig rig(6);
  rig.sink->refuse = {2, 3};
  rig.sink->unfit = {"\"key-5\""};
  rig.start(6);
  ASSERT_TRUE(vesk_test::eventually([&] { return rig.replicator->replicated() == 6; }));
  rig.replicator->stop(10s);
  EXPECT_EQ(rig.log->held(), (Sequences{1, 4, 6}));
  // In the order found: a batch's rows are made while the sink holds the one before.
  EXPECT_THAT(rig.said(), UnorderedElementsAre("record 2 is left out of the team database fake: refused 2",
                                      "record 3 is left out of the team database fake: refused 3",
                                      "record 5 is left out of the team database fake: unfit"));
  EXPECT_EQ(vesk_test::read_file(rig.journal + ".fake"), "origin m\ndatabase fake\nsequence 6\n");
}

// A thread that missed the stop would be left behind with the sink when the grace ends, and the
// sink would outlive the replicator.
TEST(Replicator, AStopEndsTheThreadWhileItWaitsForRecordsOrForTheNextTry) {
  static const struct {
    const char* note;
    bool sink_away;
  } cases[] = {
      {"waiting for durable records", false},
      {"waiting out a back-off of an hour", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    Rig rig(2);
    if (c.sink_away) rig.sink->opens.push_back({Outcome::Fail, "away"});
    rig.settings.first_retry = rig.settings.last_retry = std::chrono::hours(1);
    rig.start(2);
    ASSERT_TRUE(vesk_test::eventually([&] {
      return c.sink_away ? rig.said().size() == 1 : rig.replicator->replicated() == 2;
    }));
    rig.replicator->stop(10s);
    rig.replicator.reset();
    std::lock_guard lock(rig.log->mutex);
    EXPECT_TRUE(rig.log->destroyed);
  }
}

}  // namespace
}  // namespace vesk_team
