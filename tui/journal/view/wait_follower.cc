#include "tui/journal/view/wait_follower.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tui/journal/view/journal_seek.h"

namespace vesk_tui_journal {

CommandResult<std::unique_ptr<WaitFollower>> WaitFollower::start(JournalView view, const NoteSink& note,
                                                                 std::int64_t now_ms) {
  // Watch first, so that nothing written while the journal is read goes unnoticed.
  auto wakeup = JournalWakeup::open(view.tail.path());
  if (!wakeup) return failed(wakeup.error().chain());
  const std::string path = view.tail.path();
  std::unique_ptr<WaitFollower> follower(new WaitFollower(std::move(view), std::move(*wakeup)));
  follower->live_ = &follower->view_->tail;
  auto start = start_of_time(path, now_ms - FIRST_READ_MS);
  if (!start) return failed(start.error().chain());
  if (*start != 0) {
    auto whole = JournalTail::open(path);
    if (!whole) return failed(whole.error().chain());
    follower->history_tail_.emplace(std::move(*whole));
    follower->view_->tail.start_at(*start);
    follower->history_done_ = vesk_tui_core::platform::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!follower->history_done_.valid()) return failed("eventfd: " + std::string(std::strerror(errno)));
  }
  if (auto read = follower->read(follower->view_->tail, follower->watch_, note); !read)
    return tl::unexpected(read.error());
  // The waits already in the journal are seen now, so that only later ones are new.
  follower->watch_.new_waits();
  if (follower->history_tail_) {
    WaitFollower* f = follower.get();
    f->history_thread_ = std::thread([f] {
      const NoteSink keep = [f](const std::string& message) { f->history_notes_.push_back(message); };
      auto read = f->read(*f->history_tail_, f->history_watch_, keep);
      if (!read) f->history_read_ = tl::unexpected(vesk_tui_core::Error(read.error().message));
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(f->history_done_.get(), &one, sizeof one);
    });
  }
  return follower;
}

WaitFollower::~WaitFollower() {
  if (history_thread_.joinable()) history_thread_.join();
}

CommandResult<std::unique_ptr<WaitFollower>> WaitFollower::start(const ParsedOptions& options,
                                                                 std::string_view command, const NoteSink& note,
                                                                 const Environment& env) {
  if (options.has("--from")) {
    auto team = open_team_view(options, command, env);
    if (!team) return tl::unexpected(team.error());
    return start(std::move(*team), note, env.now_ms());
  }
  auto view = open_journal_view(options, command, env);
  if (!view) return tl::unexpected(view.error());
  return start(std::move(*view), note, env.now_ms());
}

CommandResult<std::unique_ptr<WaitFollower>> WaitFollower::start(TeamView view, const NoteSink& note,
                                                                 std::int64_t now_ms) {
  std::unique_ptr<WaitFollower> follower(new WaitFollower(std::move(view)));
  follower->team_->source.note_to(note);
  RecordFilter recent = follower->team_->filter;
  recent.since_ms = now_ms - FIRST_READ_MS;
  AgentWatch& watch = follower->watch_;
  if (auto read = follower->team_->source.read_trees(recent, [&](JournalLine&& line) { watch.add(line); }); !read)
    return failed(read.error().chain());
  watch.refresh();
  watch.new_waits();
  follower->poll_timer_ = vesk_tui_core::platform::Fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!follower->poll_timer_.valid()) return failed("timerfd: " + std::string(std::strerror(errno)));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(TEAM_POLL_INTERVAL);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(TEAM_POLL_INTERVAL - seconds);
  itimerspec every{};
  every.it_interval.tv_sec = seconds.count();
  every.it_interval.tv_nsec = nanoseconds.count();
  every.it_value = every.it_interval;
  if (::timerfd_settime(follower->poll_timer_.get(), 0, &every, nullptr) != 0)
    return failed("timerfd: " + std::string(std::strerror(errno)));
  return follower;
}

CommandResult<bool> WaitFollower::on_wakeup(const NoteSink& note) {
  if (team_) {
    std::uint64_t fired = 0;
    if (::read(poll_timer_.get(), &fired, sizeof fired) != static_cast<ssize_t>(sizeof fired)) return false;
    const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    auto more = team_->source.read_new(team_->filter, true, now_ms, [&](JournalLine&& line) { watch_.add(line); });
    if (!more && !team_->source.lost()) return failed(more.error().chain());
    // While the database cannot be reached, the screen stays and says so; the next tick asks again.
    if (!more) {
      if (!unreachable_) note(more.error().chain() + "; asking again every second");
      unreachable_ = true;
      return false;
    }
    if (unreachable_) note("team database " + team_->source.name() + " answers again");
    unreachable_ = false;
    return watch_.refresh();
  }
  if (!wakeup_->drain()) return false;
  return read(*live_, watch_, note);
}

CommandResult<bool> WaitFollower::on_history(const NoteSink& note) {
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

CommandResult<bool> WaitFollower::read(JournalTail& tail, AgentWatch& watch, const NoteSink& note) {
  const RecordFilter& filter = view_->filter;
  auto read = read_records(
      tail, note,
      [&](JournalLine&& line) {
        if (record_matches(filter, line)) watch.add(line);
      },
      [&] { watch.clear(); });
  if (!read) return failed(read.error().chain());
  return watch.refresh();
}

}  // namespace vesk_tui_journal
