// Group commit and crashes: appends that share a sync, and a process killed at each step of an
// append or a rotation.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/json_literal.h"
#include "tests/support/protocol_lines.h"
#include "tests/support/temp_dir.h"
#include "tui/server/journal.h"
#include "tui/server/journal_files.h"

namespace {

using vesk_test::eventually;
using vesk_test::sample_event;
using vesk_test::TempDir;
using vesk_test::text_at;
using vesk_tui_server::AppendRequest;
using vesk_tui_server::Journal;
using vesk_tui_server::JournalOptions;
using vesk_tui_server::JournalStep;

AppendRequest request(const std::string& key) { return AppendRequest{"request_" + key, key, sample_event().clone()}; }

// Every record of the journal's files, oldest first: (sequence, idempotency key).
std::vector<std::pair<std::uint64_t, std::string>> records_of(const std::string& path) {
  std::vector<std::pair<std::uint64_t, std::string>> records;
  for (const std::string& file : vesk_tui_server::journal_files_oldest_first(path)) {
    for (const std::string& line : vesk_test::read_lines(file)) {
      auto record = vesk_test::json(line);
      records.emplace_back(std::stoull(std::string(text_at(record.root(), {"sequence"}))),
                           std::string(text_at(record.root(), {"idempotency_key"})));
    }
  }
  return records;
}

TEST(GroupCommit, AppendsArrivingDuringASyncShareTheNextOneInOrderAndEachWaitsForIt) {
  TempDir dir;
  std::atomic<int> writes{0}, syncs{0};
  std::atomic<bool> release{false};
  JournalOptions options;
  options.at_step = [&](JournalStep s) {
    if (s == JournalStep::Written && writes.fetch_add(1) == 0)
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (s == JournalStep::Synced) ++syncs;
  };
  auto journal = Journal::open(dir.file("j"), options);
  ASSERT_TRUE(journal) << journal.error().chain();

  constexpr int OTHERS = 9;
  std::vector<std::uint64_t> sequences(OTHERS + 1);
  std::vector<int> syncs_seen(OTHERS + 1);
  std::vector<std::thread> threads;
  auto append = [&](int i) {
    auto outcome = (*journal)->append(request("mutation_" + std::to_string(i)));
    syncs_seen[i] = syncs;
    sequences[i] = outcome ? outcome->sequence : 0;
  };
  threads.emplace_back(append, 0);
  ASSERT_TRUE(eventually([&] { return writes == 1; })) << "the first append is writing";
  for (int i = 1; i <= OTHERS; ++i) threads.emplace_back(append, i);
  const bool queued = eventually([&] { return (*journal)->waiting() == OTHERS; });
  release = true;
  for (auto& t : threads) t.join();
  ASSERT_TRUE(queued) << "the others queue behind the running sync";

  EXPECT_EQ(writes, 2) << "the nine appends that arrived during the first sync were written as one group";
  EXPECT_EQ(syncs, 2);
  EXPECT_EQ(sequences[0], 1u);
  // The first append returns after its own sync; descheduled before it reads the count, it may
  // see the second one too.
  EXPECT_GE(syncs_seen[0], 1);
  std::set<std::uint64_t> later;
  for (int i = 1; i <= OTHERS; ++i) {
    later.insert(sequences[i]);
    EXPECT_EQ(syncs_seen[i], 2) << "append " << i << " returned only after the sync covering it";
  }
  EXPECT_EQ(later.size(), static_cast<std::size_t>(OTHERS));
  EXPECT_EQ(*later.begin(), 2u);
  EXPECT_EQ(*later.rbegin(), 10u);
  const auto records = records_of(dir.file("j"));
  ASSERT_EQ(records.size(), 10u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].first, i + 1) << "lines in the order of their sequences";
    EXPECT_EQ(sequences[std::stoi(records[i].second.substr(9))], i + 1) << records[i].second;
  }
}

TEST(GroupCommit, AnAppendHandedOnReturnsAtOnceAndIsToldOnlyOnceItsSyncHasReturned) {
  TempDir dir;
  std::atomic<bool> release{false};
  std::atomic<int> syncs{0};
  JournalOptions options;
  options.at_step = [&](JournalStep s) {
    if (s == JournalStep::Written)
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (s == JournalStep::Synced) ++syncs;
  };
  auto journal = Journal::open(dir.file("j"), options);
  ASSERT_TRUE(journal) << journal.error().chain();

  using Result = Journal::AppendResult;
  struct Told {
    std::optional<Result> result;
    int syncs_then = -1;
  };
  std::mutex mutex;
  std::map<std::string, Told> told;
  auto tell = [&](const std::string& name) {
    return [&, name](Result result) {
      std::lock_guard lock(mutex);
      told[name] = Told{std::move(result), syncs};
    };
  };
  const AppendRequest first = request("mutation_a"), again = request("mutation_a"), other = request("mutation_b");
  // The committing thread holds the first group between its write and its sync: none of these
  // calls may wait for it, even the one of the same key.
  (*journal)->append(first, tell("first"));
  ASSERT_TRUE(eventually([&] { return (*journal)->waiting() == 0; })) << "the first append is being written";
  (*journal)->append(again, tell("again"));
  (*journal)->append(other, tell("other"));
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(told.empty()) << "nothing is told before the sync covering it";
  }
  release = true;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return told.size() == 3;
  }));
  for (const auto& [name, t] : told) {
    ASSERT_TRUE(t.result && *t.result) << name;
    EXPECT_GE(t.syncs_then, 1) << name << " was told after a sync";
  }
  EXPECT_EQ((*told["first"].result)->sequence, 1u);
  EXPECT_FALSE((*told["first"].result)->replayed);
  EXPECT_EQ((*told["again"].result)->sequence, 1u) << "the same key, still being written, waited for its outcome";
  EXPECT_TRUE((*told["again"].result)->replayed);
  EXPECT_EQ((*told["other"].result)->sequence, 2u);
  EXPECT_EQ(told["other"].syncs_then, 2) << "the other key was written by the next group";
  EXPECT_EQ(records_of(dir.file("j")).size(), 2u);
}

TEST(GroupCommit, ConcurrentAppendsOfOneKeyRecordItOnce) {
  TempDir dir;
  auto journal = Journal::open(dir.file("j"));
  ASSERT_TRUE(journal);
  constexpr int THREADS = 16;
  std::vector<std::optional<tl::expected<vesk_tui_server::AppendOutcome, vesk_tui_server::ResourceError>>> outcomes(
      THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i)
    threads.emplace_back([&, i] { outcomes[i] = (*journal)->append(request("mutation_" + std::to_string(i % 4))); });
  for (auto& t : threads) t.join();
  std::map<std::string, std::uint64_t> first_sequence;
  int written = 0;
  for (int i = 0; i < THREADS; ++i) {
    ASSERT_TRUE(outcomes[i] && *outcomes[i]) << i;
    const auto& outcome = **outcomes[i];
    auto [it, inserted] = first_sequence.emplace("mutation_" + std::to_string(i % 4), outcome.sequence);
    EXPECT_EQ(it->second, outcome.sequence) << "every append of a key answers its one record";
    written += outcome.replayed ? 0 : 1;
  }
  EXPECT_EQ(written, 4);
  EXPECT_EQ(records_of(dir.file("j")).size(), 4u);
}

// Appends from several threads in a child process that is killed at the `nth` time it reaches
// `at`, or with `following` at the first `at` after the `nth` `following`; each key goes to
// `acked` as a line when the journal acknowledges it. Returns how the child ended.
int run_until_killed(const std::string& path, JournalStep at, int nth, std::optional<JournalStep> following,
                     std::uint64_t rotate_size, int acked) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  JournalOptions options;
  options.rotation.rotate_size = rotate_size;
  options.rotation.keep = 1000;
  auto reached = std::make_shared<std::atomic<int>>(0);
  options.at_step = [=](JournalStep s) {
    if (following) {
      if (s == *following) reached->fetch_add(1);
      if (s == at && *reached == nth) ::raise(SIGKILL);
    } else if (s == at && reached->fetch_add(1) + 1 == nth) {
      ::raise(SIGKILL);
    }
  };
  auto journal = Journal::open(path, options);
  if (!journal) ::_exit(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string key = "mutation_" + std::to_string(t) + "_" + std::to_string(i);
        const AppendRequest r = request(key);
        std::promise<void> told;
        // Noted when the journal acknowledges it, as the server sends its answer. Noted once the
        // thread ran again, it could look in flight at the kill while rotations since had put it
        // out of reach of the idempotency check, and its retry would record it twice.
        (*journal)->append(r, [&](Journal::AppendResult result) {
          const std::string line = key + "\n";
          if (result && ::write(acked, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
          told.set_value();
        });
        told.get_future().wait();
      }
    });
  for (auto& t : threads) t.join();
  ::_exit(0);
}

TEST(JournalCrash, KilledAtAnyStepLosesNoAcknowledgedAppendAndDoublesNoneAfterRetries) {
  static const struct {
    JournalStep at;
    int nth;
    std::uint64_t rotate_size;  // 0: no rotation
    const char* note;
    std::optional<JournalStep> following{};
  } cases[] = {
      {JournalStep::Written, 1, 0, "written, not synced: the first group"},
      {JournalStep::Written, 7, 0, "written, not synced: a later group"},
      {JournalStep::Synced, 1, 0, "synced, not acknowledged: the first group"},
      {JournalStep::Synced, 7, 0, "synced, not acknowledged: a later group"},
      {JournalStep::Written, 12, 4096, "written after rotations"},
      {JournalStep::Shifted, 3, 4096, "rotated files shifted, the journal not yet renamed"},
      {JournalStep::Linked, 3, 4096, "the journal named twice, the new one not yet in place"},
      {JournalStep::Replaced, 3, 4096, "the new journal in place, its directory not synced"},
      {JournalStep::Rotated, 3, 4096, "the rotation durable"},
      {JournalStep::Written, 3, 4096, "the first group written to the new journal, nothing synced", JournalStep::Replaced},
      {JournalStep::Synced, 3, 4096, "the first group in the new journal synced, not acknowledged", JournalStep::Replaced},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("journal.jsonl");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = run_until_killed(path, c.at, c.nth, c.following, c.rotate_size, pipe_fds[1]);
    ::close(pipe_fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string acked_text = [&] {
      std::string text;
      char buffer[4096];
      for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
      ::close(pipe_fds[0]);
      return text;
    }();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.note << ": the step was never reached";
    std::set<std::string> acked;
    for (std::size_t start = 0, end; (end = acked_text.find('\n', start)) != std::string::npos; start = end + 1)
      acked.insert(acked_text.substr(start, end - start));

    // The server restarts; each client that got no answer sends that append again at once, then
    // goes on with its next ones.
    JournalOptions options;
    options.rotation.rotate_size = c.rotate_size;
    options.rotation.keep = 1000;
    {
      auto journal = Journal::open(path, options);
      ASSERT_TRUE(journal) << c.note << ": " << journal.error().chain();
      std::vector<std::string> in_flight, later;
      for (int t = 0; t < 4; ++t) {
        bool first = true;
        for (int i = 0; i < 40; ++i) {
          const std::string key = "mutation_" + std::to_string(t) + "_" + std::to_string(i);
          if (acked.count(key) != 0) continue;
          (first ? in_flight : later).push_back(key);
          first = false;
        }
      }
      for (const auto* keys : {&in_flight, &later}) {
        for (const std::string& key : *keys) ASSERT_TRUE((*journal)->append(request(key))) << c.note << ": " << key;
      }
    }
    const auto records = records_of(path);
    std::map<std::string, int> times;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].first, i + 1) << c.note << ": sequences run without gap or repeat";
      ++times[records[i].second];
    }
    EXPECT_EQ(records.size(), 160u) << c.note;
    for (const auto& [key, n] : times) EXPECT_EQ(n, 1) << c.note << ": " << key << " recorded once";
    if (c.rotate_size != 0) {
      EXPECT_GT(vesk_tui_server::rotated_journal_numbers(path).size(), 5u) << c.note << ": the journal rotated";
    }
  }
}

}  // namespace
