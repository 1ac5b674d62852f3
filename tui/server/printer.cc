#include "tui/server/printer.h"

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "tui-core/platform/fd.h"

namespace vesk_tui_server {

namespace {

using Clock = std::chrono::steady_clock;

// How long the first line of a burst waits for the others. Lines are for people, to whom a
// millisecond is nothing; a wake-up per line cost the server more than the line.
constexpr std::chrono::milliseconds GATHER{1};

}  // namespace

// Shared by the printer and its queue's thread, which holds it too, so that a thread left behind
// by stop() never outlives what it touches.
struct LinePrinter::State {
  // Fixed before the queue's thread starts.
  int fd = -1;
  vesk_tui_core::platform::Fd wake_fd;  // tells a thread waiting for the stream that the printer stops
  bool direct = false;  // a direct printer writes under `mutex`, one line at a time
  std::size_t max_queued_bytes = 0;

  // The innermost lock: nothing else is locked under it. The queue's thread writes outside it.
  std::mutex mutex;
  // Guarded by `mutex`.
  std::condition_variable changed;  // a burst began, the printer stops, or the thread has ended
  std::deque<std::string> queue;
  std::size_t queued_bytes = 0;
  std::uint64_t dropped = 0;  // not yet taken
  bool stopping = false;
  bool finished = false;  // the queue's thread has ended
  Clock::time_point deadline;  // for the last writes, once stopping
  // Started by the constructor, joined or detached by stop(), from the printer's owner.
  std::thread thread;

  // Writes `rest` once the stream takes bytes; false when it failed, or when the printer stops
  // and the grace ran out first. `rest` is left with what was not written.
  bool write_when_ready(std::string_view& rest) {
    while (!rest.empty()) {
      int timeout_ms = -1;  // until the stream takes bytes or stop() wakes this thread
      {
        std::lock_guard lock(mutex);
        if (stopping) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
          if (left <= 0) return false;
          timeout_ms = static_cast<int>(left);
        }
      }
      // Without a wake-up descriptor, look at `stopping` again now and then.
      if (!wake_fd.valid() && (timeout_ms < 0 || timeout_ms > 100)) timeout_ms = 100;
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[0].revents & POLLNVAL) != 0) return false;
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t cleared = ::read(wake_fd.get(), &count, sizeof count);
      }
      if (fds[0].revents == 0) continue;
      // A pipe that polls writable has room for PIPE_BUF bytes, so this write does not block.
      const ssize_t n = ::write(fd, rest.data(), std::min<std::size_t>(rest.size(), PIPE_BUF));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void drain() {
    for (;;) {
      // All that is queued goes out in one write: under load the lines come a group at a time,
      // and a wake-up and a write per line cost the server more than the lines are worth.
      std::string lines;
      std::uint64_t count = 0;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !queue.empty() || stopping; });
        if (queue.empty()) break;
        if (!stopping) {
          lock.unlock();  // for the rest of the burst to come
          std::this_thread::sleep_for(GATHER);
          lock.lock();
        }
        count = queue.size();
        lines.reserve(queued_bytes);
        for (const std::string& line : queue) lines += line;
        queue.clear();
        queued_bytes = 0;
      }
      std::string_view rest = lines;
      if (!write_when_ready(rest)) {
        // Each line ends with its line feed: those that got out whole are not dropped.
        const auto out = std::count(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(rest.size()), '\n');
        std::lock_guard lock(mutex);
        dropped += count - static_cast<std::uint64_t>(out);
      }
    }
    std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
  }
};

LinePrinter::LinePrinter(int fd, std::size_t max_queued_bytes) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->max_queued_bytes = max_queued_bytes;
  struct stat st {};
  state_->direct = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (state_->direct) return;
  state_->wake_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  try {
    // The thread shares the state, so it stays valid should stop() have to leave the thread behind.
    state_->thread = std::thread([state = state_] { state->drain(); });
  } catch (const std::system_error&) {
    state_->direct = true;  // no thread to spare: writing in place beats losing every line
  }
}

LinePrinter::~LinePrinter() { stop(std::chrono::milliseconds(0)); }

bool LinePrinter::print(std::string line) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.stopping) {
    ++s.dropped;
    return false;
  }
  if (s.direct) {
    if (vesk_tui_core::platform::write_all(s.fd, line)) return true;
    ++s.dropped;
    return false;
  }
  if (s.queued_bytes + line.size() > s.max_queued_bytes) {
    ++s.dropped;
    return false;
  }
  s.queued_bytes += line.size();
  s.queue.push_back(std::move(line));
  // The queue's thread sleeps only on an empty queue.
  if (s.queue.size() == 1) s.changed.notify_all();
  return true;
}

std::uint64_t LinePrinter::take_dropped() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->dropped, 0);
}

void LinePrinter::stop(std::chrono::milliseconds grace) {
  State& s = *state_;
  const auto deadline = Clock::now() + grace;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping) return;
    s.stopping = true;
    s.deadline = deadline;
  }
  if (!s.thread.joinable()) return;
  s.changed.notify_all();
  if (s.wake_fd.valid()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t woken = ::write(s.wake_fd.get(), &one, sizeof one);
  }
  bool finished;
  {
    std::unique_lock lock(s.mutex);
    // The thread gives up at the deadline by itself; the margin covers its last poll returning.
    finished = s.changed.wait_until(lock, deadline + std::chrono::milliseconds(200), [&] { return s.finished; });
    if (!finished) {
      s.dropped += s.queue.size();
      s.queue.clear();
      s.queued_bytes = 0;
    }
  }
  if (finished) {
    s.thread.join();
  } else {
    s.thread.detach();  // stuck in a write a terminal will not finish; the process exit ends it
  }
}

}  // namespace vesk_tui_server
