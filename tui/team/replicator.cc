#include "tui/team/replicator.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "tui-core/text.h"
#include "tui/team/record_source.h"
#include "tui/team/replication_cursor.h"

namespace vesk_team {

using vesk_tui_core::fail;
using vesk_tui_core::Status;
using Clock = std::chrono::steady_clock;

Status check_replicated_journal(const std::string& journal_path) {
  struct stat st {};
  if (::stat(journal_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("--replicate reads the journal back, so it must be a regular file: " + journal_path);
  return {};
}

// Shared by the Replicator and its thread, which may outlive it (stop()).
struct Replicator::State {
  ReplicatorSettings settings;
  std::unique_ptr<Sink> sink;  // the thread's alone once it started
  std::string cursor_path;

  mutable std::mutex mutex;
  std::condition_variable wake;  // a record became durable, a stop was asked, or the thread ended
  // Guarded by mutex, up to the notice's own.
  std::uint64_t durable = 0;
  std::uint64_t replicated = 0;
  bool stopping = false;
  Clock::time_point stop_by;
  bool finished = false;

  std::mutex notice_mutex;
  bool silenced = false;  // guarded by notice_mutex, as is settings.notice

  void say(const std::string& line) {
    std::lock_guard lock(notice_mutex);
    if (!silenced && settings.notice) settings.notice(line);
  }
};

namespace {

// How often the cursor file is rewritten while records keep arriving.
constexpr std::chrono::seconds CURSOR_INTERVAL(1);

// The shipping loop, on the replicator's thread: waits for durable records, reads them in
// batches, hands each to the sink and moves the cursor once the sink holds it.
class Replication {
 public:
  Replication(Replicator::State& state, std::uint64_t durable_at_open)
      : s_(state), sink_(*state.sink), where_(sink_.where()),
        source_(state.settings.journal_path, starting_point(durable_at_open),
                [&state](const std::string& line) { state.say(line); }) {
    std::lock_guard lock(s_.mutex);
    s_.replicated = source_.position();
  }

  void run() {
    for (;;) {
      std::uint64_t up_to = 0;
      {
        std::unique_lock lock(s_.mutex);
        // The sink is first opened at once, so that a refused login or schema is heard at start.
        auto ready = [&] {
          return s_.stopping || !batches_.empty() || s_.durable > source_.position() || !opened_once_;
        };
        if (!cursor_due_) {
          s_.wake.wait(lock, ready);
        } else if (!s_.wake.wait_until(lock, cursor_written_at_ + CURSOR_INTERVAL, ready)) {
          // Quiet for a while: the file catches up with what the sink holds.
          lock.unlock();
          write_cursor();
          continue;
        }
        const bool work = !batches_.empty() || s_.durable > source_.position();
        if (s_.stopping && (!open_ || !work || Clock::now() >= s_.stop_by)) {
          lock.unlock();
          write_cursor();
          return;
        }
        up_to = s_.durable;
      }
      if (!open_) {
        if (auto opened = sink_.open(); !opened) {
          failed(opened.error().chain());
          continue;
        }
        open_ = true;
        opened_once_ = true;
      }
      if (batches_.empty()) {
        if (auto read = read_batch(up_to); !read) {
          failed(read.error().chain());
          continue;
        }
        if (batches_.empty()) {
          if (up_to <= source_.position()) {
            report_resumed();
            continue;
          }
          // A journal that is not where it was: wait a little.
          std::unique_lock lock(s_.mutex);
          s_.wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return s_.stopping; });
          continue;
        }
      }
      if (auto sent = send(); !sent) {
        failed(sent.error().chain());
        continue;
      }
      keep_cursor(batches_.front().last);
      batches_.pop_front();
      retry_ = s_.settings.first_retry;
      reopened_at_once_ = false;
      report_resumed();
    }
  }

 private:
  // Where the sink's cursor says to go on, or the journal's start when it belongs to another
  // origin or sink, or to another journal (it is past the journal's end).
  std::uint64_t starting_point(std::uint64_t durable_at_open) {
    s_.cursor_path = sink_.cursor_path(s_.settings.journal_path);
    auto cursor = read_replication_cursor(s_.cursor_path);
    if (!cursor) {
      s_.say(cursor.error().chain() + "; replicating the journal from its oldest record");
      return 0;
    }
    if (!*cursor) return 0;
    const ReplicationCursor& c = **cursor;
    if (c.origin != s_.settings.origin || c.database != where_) {
      s_.say("the replication cursor " + s_.cursor_path + " was kept for " + vesk_tui_core::debug_text(c.origin) +
             " at " + vesk_tui_core::escape_unprintable(c.database) + "; replicating the journal to " + where_ +
             " from its oldest record");
      return 0;
    }
    if (c.sequence > durable_at_open) {
      s_.say("the replication cursor " + s_.cursor_path + " is past the journal's last record (" +
             std::to_string(durable_at_open) + "), so the journal is a new one; replicating it from its oldest record");
      return 0;
    }
    resumed_from_cursor_ = true;
    return c.sequence;
  }

  void report_resumed() {
    if (!down_) return;
    s_.say("replication to " + where_ + " resumed; " + std::to_string(waiting()) + " records waiting");
    down_.reset();
  }

  std::uint64_t waiting() const {
    std::lock_guard lock(s_.mutex);
    return s_.durable > s_.replicated ? s_.durable - s_.replicated : 0;
  }

  // The sink is closed and opened again after the back-off. The user hears of it once an outage,
  // with its first reason: a server restarting answers several in turn. A connection lost under
  // a statement (a restart, an idle connection cut) is first opened again at once, so the reason
  // heard is why the sink cannot be opened, when it cannot.
  void failed(const std::string& reason) {
    const bool lost = open_ && sink_.lost();
    sink_.close();
    open_ = false;
    {
      std::lock_guard lock(s_.mutex);
      if (s_.stopping) return;
    }
    if (lost && !down_ && !reopened_at_once_) {
      reopened_at_once_ = true;
      return;
    }
    if (!down_) {
      s_.say("replication to " + where_ + " stopped: " + reason + "; " + std::to_string(waiting()) +
             " records waiting; the local journal keeps recording; retrying");
      down_ = reason;
    }
    std::unique_lock lock(s_.mutex);
    s_.wake.wait_for(lock, retry_, [&] { return s_.stopping; });
    retry_ = std::min(retry_ * 2, s_.settings.last_retry);
  }

  // Reads the next batch (records after the last one read, up to `up_to`) and makes its rows.
  Status read_batch(std::uint64_t up_to) {
    std::vector<SourceLine> lines;
    if (auto read = source_.read(up_to, s_.settings.batch_rows, s_.settings.batch_bytes, lines); !read)
      return fail("cannot read the journal: " + read.error().chain());
    if (auto gap = source_.take_gap(); gap && resumed_from_cursor_)
      s_.say("records " + std::to_string(gap->first) + " to " + std::to_string(gap->last) +
             " were removed from the journal (--keep, --keep-days) before they were replicated to " + where_ +
             "; replicating from record " + std::to_string(gap->last + 1));
    if (lines.empty()) return {};
    SinkBatch batch;
    batch.last = lines.back().sequence;
    for (const SourceLine& line : lines) {
      if (auto added = sink_.add_row(s_.settings.origin, line.text, batch.values); !added) {
        left_out(line.sequence, added.error().chain());
        continue;
      }
      batch.sequences.push_back(line.sequence);
      // A sink's rows are alike: the first tells how much room the batch needs.
      if (batch.sequences.size() == 1) batch.values.reserve(batch.values.size() * lines.size());
    }
    batches_.push_back(std::move(batch));
    return {};
  }

  // Hands the first batch to the sink; while the sink works on it, the next batch is read and
  // made ready. Fails when the batch may not be in.
  Status send() {
    const SinkBatch& batch = batches_.front();
    if (batch.sequences.empty()) return {};
    if (auto sent = sink_.send(batch); !sent) return sent;
    Status read_ahead;
    if (batches_.size() == 1) {
      std::uint64_t up_to = 0;
      {
        std::lock_guard lock(s_.mutex);
        up_to = s_.durable;
      }
      // Keeps `batch` in place: a deque grows without moving what it holds.
      read_ahead = read_batch(up_to);
    }
    if (auto received = sink_.receive(batch, [this](std::uint64_t sequence, const std::string& why) {
          left_out(sequence, why);
        });
        !received)
      return received;
    // The batch is in; a journal that could not be read ahead is tried again with the next read.
    if (!read_ahead && !read_failing_) s_.say(read_ahead.error().chain());
    read_failing_ = !read_ahead;
    return {};
  }

  void left_out(std::uint64_t sequence, const std::string& why) {
    s_.say("record " + std::to_string(sequence) + " is left out of the team database " + where_ + ": " + why);
  }

  // The sink holds every record up to `sequence`. The file follows at most once a
  // CURSOR_INTERVAL (and at a stop): a cursor left behind by a crash only sends rows again, which
  // the sink skips, while a sync per batch would contend with the journal's own.
  void keep_cursor(std::uint64_t sequence) {
    {
      std::lock_guard lock(s_.mutex);
      s_.replicated = sequence;
    }
    cursor_due_ = sequence;
    if (Clock::now() - cursor_written_at_ >= CURSOR_INTERVAL) write_cursor();
  }

  void write_cursor() {
    if (!cursor_due_) return;
    auto kept = write_replication_cursor(s_.cursor_path, ReplicationCursor{s_.settings.origin, where_, *cursor_due_});
    if (!kept && !cursor_failing_) s_.say("cannot keep the replication cursor: " + kept.error().chain());
    cursor_failing_ = !kept;
    cursor_written_at_ = Clock::now();
    if (kept) cursor_due_.reset();
  }

  Replicator::State& s_;
  Sink& sink_;
  const std::string where_;
  bool resumed_from_cursor_ = false;
  RecordSource source_;
  // Records read and not yet in the sink; the first is sent (again, after a failure) first. At
  // most two: one in the sink's hands, one read ahead.
  std::deque<SinkBatch> batches_;
  bool read_failing_ = false;
  bool open_ = false;
  std::optional<std::string> down_;  // the reason last reported, while replication is stopped
  std::chrono::milliseconds retry_{s_.settings.first_retry};
  bool cursor_failing_ = false;
  std::optional<std::uint64_t> cursor_due_;  // replicated, not yet in the file
  Clock::time_point cursor_written_at_{};
  bool opened_once_ = false;
  bool reopened_at_once_ = false;  // since the last batch went in
};

}  // namespace

Replicator::Replicator(ReplicatorSettings settings, std::unique_ptr<Sink> sink) : state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
  state_->sink = std::move(sink);
}

Replicator::~Replicator() { stop(std::chrono::milliseconds(500)); }

void Replicator::durable(std::uint64_t sequence) {
  {
    std::lock_guard lock(state_->mutex);
    if (sequence <= state_->durable) return;
    state_->durable = sequence;
  }
  state_->wake.notify_all();
}

void Replicator::set_notice(std::function<void(const std::string&)> notice) {
  std::lock_guard lock(state_->notice_mutex);
  state_->settings.notice = std::move(notice);
}

Status Replicator::start(std::uint64_t durable_at_open) {
  durable(durable_at_open);
  try {
    thread_ = std::thread([state = state_, durable_at_open] {
      Replication(*state, durable_at_open).run();
      {
        std::lock_guard lock(state->mutex);
        state->finished = true;
      }
      state->wake.notify_all();
    });
  } catch (const std::system_error& e) {
    return fail("start the replicator's thread: " + std::string(e.what()));
  }
  return {};
}

void Replicator::stop(std::chrono::milliseconds grace) {
  if (!thread_.joinable()) return;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->stop_by = Clock::now() + grace;
  state_->wake.notify_all();
  const bool ended = state_->wake.wait_until(lock, state_->stop_by, [&] { return state_->finished; });
  lock.unlock();
  if (ended) {
    thread_.join();
    return;
  }
  // Stuck in a sink that does not answer: the thread holds its own state, so it may outlive this
  // object, but it must not speak to a printer that is going away.
  {
    std::lock_guard silence(state_->notice_mutex);
    state_->silenced = true;
  }
  thread_.detach();
}

std::uint64_t Replicator::replicated() const {
  std::lock_guard lock(state_->mutex);
  return state_->replicated;
}

}  // namespace vesk_team
