#include "tui/journal/view/wait_follower.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "tui/journal/view/journal_seek.h"
#include "tui/journal/view/journal_wakeup.h"
#include "tui/journal/view/record_stream.h"

namespace vesk_tui_journal {

namespace {

class JournalWaits final : public WaitFollower {
 public:
  JournalWaits(JournalView view, JournalWakeup wakeup) : view_(std::move(view)), wakeup_(std::move(wakeup)) {}
  ~JournalWaits() override {
    if (history_thread_.joinable()) history_thread_.join();
  }

  const std::string& path() const override { return view_.tail.path(); }
  int fd() const override { return wakeup_.fd(); }
  int history_fd() const override { return history_done_.get(); }
  CommandResult<bool> on_history(const NoteSink& note) override;

  // The first read (see follow_journal_waits).
  CommandResult<void> start(const NoteSink& note, std::int64_t now_ms);

 private:
  CommandResult<bool> on_wakeup(const NoteSink& note) override;
  CommandResult<bool> read(JournalTail& tail, AgentWatch& watch, const NoteSink& note);

  JournalView view_;
  JournalTail* live_ = &view_.tail;  // the tail followed: view_.tail, then *history_tail_
  JournalWakeup wakeup_;
  // The whole journal, read by `history_thread_` from its start: its tail, trees and notes are
  // the thread's until it signals history_done_.
  std::optional<JournalTail> history_tail_;
  AgentWatch history_watch_;
  std::vector<std::string> history_notes_;
  vesk_tui_core::Status history_read_;
  vesk_tui_core::platform::Fd history_done_;
  std::thread history_thread_;
};

// The database is read on a thread of its own, so that the screen and its keys never wait on it:
// a database that stops answering is given up after TEAM_FOLLOW_DEADLINE and said, while `q`
// still quits at once.
class TeamWaits final : public WaitFollower {
 public:
  explicit TeamWaits(TeamView team) : shared_(std::make_shared<Shared>(std::move(team))) {}
  // A reader stuck in the database is left to end with the process; it holds only its own state.
  ~TeamWaits() override {
    shared_->stopping = true;
    if (reader_.joinable()) reader_.detach();
  }

  const std::string& path() const override { return name_; }
  int fd() const override { return shared_->ready.get(); }

  // The first read (see follow_team_waits).
  CommandResult<void> start(const NoteSink& note, std::int64_t now_ms);

 private:
  // What the reader hands the screen's thread; everything but `team` (the reader's alone once
  // it started) and `stopping` is guarded by `mutex`.
  struct Shared {
    explicit Shared(TeamView view) : team(std::move(view)) {}
    TeamView team;
    vesk_tui_core::platform::Fd ready;  // an eventfd, written once something waits in the lists
    std::mutex mutex;
    std::vector<JournalLine> lines;
    std::vector<std::string> notes;
    std::optional<std::string> refused;  // why following ended
    std::atomic<bool> stopping{false};
  };
  static void read_on(const std::shared_ptr<Shared>& shared);
  CommandResult<bool> on_wakeup(const NoteSink& note) override;

  std::shared_ptr<Shared> shared_;
  std::string name_;
  std::thread reader_;
};

CommandResult<void> JournalWaits::start(const NoteSink& note, std::int64_t now_ms) {
  const std::string& path = view_.tail.path();
  auto start = start_of_time(path, now_ms - FIRST_READ_MS);
  if (!start) return failed(start.error().chain());
  if (*start != 0) {
    auto whole = JournalTail::open(path);
    if (!whole) return failed(whole.error().chain());
    history_tail_.emplace(std::move(*whole));
    view_.tail.start_at(*start);
    history_done_ = vesk_tui_core::platform::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!history_done_.valid()) return failed("eventfd: " + std::string(std::strerror(errno)));
  }
  if (auto read = this->read(view_.tail, watch_, note); !read) return tl::unexpected(read.error());
  // The waits already in the journal are seen now, so that only later ones are new.
  watch_.new_waits();
  if (history_tail_) {
    history_thread_ = std::thread([this] {
      const NoteSink keep = [this](const std::string& message) { history_notes_.push_back(message); };
      auto read = this->read(*history_tail_, history_watch_, keep);
      if (!read) history_read_ = tl::unexpected(vesk_tui_core::Error(read.error().message));
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(history_done_.get(), &one, sizeof one);
    });
  }
  return {};
}

CommandResult<bool> JournalWaits::on_wakeup(const NoteSink& note) {
  if (!wakeup_.drain()) return false;
  return read(*live_, watch_, note);
}

CommandResult<bool> JournalWaits::on_history(const NoteSink& note) {
  if (!history_thread_.joinable()) return false;
  history_thread_.join();
  history_done_ = vesk_tui_core::platform::Fd();
  for (const std::string& message : history_notes_) note(message);
  if (!history_read_) return failed(history_read_.error().chain());
  // What was appended since the thread's reading ended, then the whole takes over; waits current
  // now were signalled already or were there before.
  if (auto read = this->read(*history_tail_, history_watch_, note); !read) return tl::unexpected(read.error());
  history_watch_.new_waits();
  watch_ = std::move(history_watch_);
  history_watch_ = AgentWatch();
  live_ = &*history_tail_;
  return true;
}

CommandResult<bool> JournalWaits::read(JournalTail& tail, AgentWatch& watch, const NoteSink& note) {
  const RecordFilter& filter = view_.filter;
  auto read = read_records(
      tail, note,
      [&](JournalLine&& line) {
        if (record_matches(filter, line)) watch.add(line);
      },
      [&] { watch.clear(); });
  if (!read) return failed(read.error().chain());
  return watch.refresh();
}

CommandResult<void> TeamWaits::start(const NoteSink& note, std::int64_t now_ms) {
  TeamSource& source = shared_->team.source;
  name_ = source.name();
  source.note_to(note);
  RecordFilter recent = shared_->team.filter;
  recent.since_ms = now_ms - FIRST_READ_MS;
  if (auto read = source.read_trees(recent, [&](JournalLine&& line) { watch_.add(line); }); !read)
    return failed(read.error().chain());
  watch_.refresh();
  watch_.new_waits();
  shared_->ready = vesk_tui_core::platform::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!shared_->ready.valid()) return failed("eventfd: " + std::string(std::strerror(errno)));
  try {
    reader_ = std::thread(read_on, shared_);
  } catch (const std::system_error& e) {
    return failed("start the team database's reader: " + std::string(e.what()));
  }
  return {};
}

void TeamWaits::read_on(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  TeamSource& source = s.team.source;
  std::vector<JournalLine> lines;
  std::vector<std::string> notes;
  source.note_to([&notes](const std::string& message) { notes.push_back(message); });
  const bool listening = static_cast<bool>(source.listen());
  bool unreachable = false;
  while (!s.stopping) {
    if (listening && !unreachable) {
      source.wait_for_rows(TEAM_SLOW_POLL);
    } else {
      std::this_thread::sleep_for(TEAM_POLL_INTERVAL);
    }
    if (s.stopping) return;
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto more = source.read_new(s.team.filter, true, now_ms, [&](JournalLine&& line) { lines.push_back(std::move(line)); });
    std::optional<std::string> refused;
    if (!more && !source.lost()) {
      refused = more.error().chain();
    } else if (!more) {
      // While the database cannot be reached, the screen stays and says so; asked again soon.
      if (!unreachable) notes.push_back(more.error().chain() + "; asking again every second");
      unreachable = true;
    } else if (unreachable) {
      notes.push_back("team database " + source.name() + " answers again");
      unreachable = false;
    }
    if (lines.empty() && notes.empty() && !refused) continue;
    {
      std::lock_guard lock(s.mutex);
      for (JournalLine& line : lines) s.lines.push_back(std::move(line));
      for (std::string& note : notes) s.notes.push_back(std::move(note));
      s.refused = std::move(refused);
    }
    lines.clear();
    notes.clear();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(s.ready.get(), &one, sizeof one);
    if (s.refused) return;
  }
}

CommandResult<bool> TeamWaits::on_wakeup(const NoteSink& note) {
  std::uint64_t posted = 0;
  if (::read(shared_->ready.get(), &posted, sizeof posted) != static_cast<ssize_t>(sizeof posted)) return false;
  std::vector<JournalLine> lines;
  std::vector<std::string> notes;
  std::optional<std::string> refused;
  {
    std::lock_guard lock(shared_->mutex);
    lines.swap(shared_->lines);
    notes.swap(shared_->notes);
    refused = shared_->refused;
  }
  for (const std::string& message : notes) note(message);
  if (refused) return failed(*refused);
  for (const JournalLine& line : lines) watch_.add(line);
  return watch_.refresh();
}

}  // namespace

CommandResult<std::unique_ptr<WaitFollower>> WaitFollower::start(const ParsedOptions& options,
                                                                 std::string_view command, const NoteSink& note,
                                                                 const Environment& env) {
  auto stream = open_record_stream(options, command, env);
  if (!stream) return tl::unexpected(stream.error());
  return (*stream)->follow_waits(note, env.now_ms());
}

CommandResult<std::vector<Wait>> WaitFollower::waits_begun(const NoteSink& note) {
  auto changed = on_wakeup(note);
  if (!changed) return tl::unexpected(changed.error());
  if (!*changed) return std::vector<Wait>();
  return watch_.new_waits();
}

CommandResult<std::unique_ptr<WaitFollower>> follow_journal_waits(JournalView view, const NoteSink& note,
                                                                  std::int64_t now_ms) {
  // Watch first, so that nothing written while the journal is read goes unnoticed.
  auto wakeup = JournalWakeup::open(view.tail.path());
  if (!wakeup) return failed(wakeup.error().chain());
  auto follower = std::make_unique<JournalWaits>(std::move(view), std::move(*wakeup));
  if (auto started = follower->start(note, now_ms); !started) return tl::unexpected(started.error());
  return follower;
}

CommandResult<std::unique_ptr<WaitFollower>> follow_team_waits(TeamView view, const NoteSink& note,
                                                               std::int64_t now_ms) {
  auto follower = std::make_unique<TeamWaits>(std::move(view));
  if (auto started = follower->start(note, now_ms); !started) return tl::unexpected(started.error());
  return follower;
}

}  // namespace vesk_tui_journal
