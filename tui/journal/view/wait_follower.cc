#include "tui/journal/view/wait_follower.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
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

class TeamWaits final : public WaitFollower {
 public:
  explicit TeamWaits(TeamView team) : team_(std::move(team)) {}

  const std::string& path() const override { return team_.source.name(); }
  int fd() const override { return poll_timer_.get(); }

  // The first read (see follow_team_waits).
  CommandResult<void> start(const NoteSink& note, std::int64_t now_ms);

 private:
  CommandResult<bool> on_wakeup(const NoteSink& note) override;
  TeamView team_;
  vesk_tui_core::platform::Fd poll_timer_;
  bool unreachable_ = false;  // the database could not be reached at the last tick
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
  team_.source.note_to(note);
  RecordFilter recent = team_.filter;
  recent.since_ms = now_ms - FIRST_READ_MS;
  if (auto read = team_.source.read_trees(recent, [&](JournalLine&& line) { watch_.add(line); }); !read)
    return failed(read.error().chain());
  watch_.refresh();
  watch_.new_waits();
  poll_timer_ = vesk_tui_core::platform::Fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!poll_timer_.valid()) return failed("timerfd: " + std::string(std::strerror(errno)));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(TEAM_POLL_INTERVAL);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(TEAM_POLL_INTERVAL - seconds);
  itimerspec every{};
  every.it_interval.tv_sec = seconds.count();
  every.it_interval.tv_nsec = nanoseconds.count();
  every.it_value = every.it_interval;
  if (::timerfd_settime(poll_timer_.get(), 0, &every, nullptr) != 0)
    return failed("timerfd: " + std::string(std::strerror(errno)));
  return {};
}

CommandResult<bool> TeamWaits::on_wakeup(const NoteSink& note) {
  std::uint64_t fired = 0;
  if (::read(poll_timer_.get(), &fired, sizeof fired) != static_cast<ssize_t>(sizeof fired)) return false;
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto more = team_.source.read_new(team_.filter, true, now_ms, [&](JournalLine&& line) { watch_.add(line); });
  if (!more && !team_.source.lost()) return failed(more.error().chain());
  // While the database cannot be reached, the screen stays and says so; the next tick asks again.
  if (!more) {
    if (!unreachable_) note(more.error().chain() + "; asking again every second");
    unreachable_ = true;
    return false;
  }
  if (unreachable_) note("team database " + team_.source.name() + " answers again");
  unreachable_ = false;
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
