#include "tui/journal/view/wait_follower.h"

namespace vesk_tui_journal {

CommandResult<WaitFollower> WaitFollower::start(JournalView view, const NoteSink& note) {
  // Watch first, so that nothing written while the journal is read goes unnoticed.
  auto wakeup = JournalWakeup::open(view.tail.path());
  if (!wakeup) return failed(wakeup.error().chain());
  WaitFollower follower(std::move(view), std::move(*wakeup));
  if (auto read = follower.read(note); !read) return tl::unexpected(read.error());
  // The waits already in the journal are seen now, so that only later ones are new.
  follower.watch_.new_waits();
  return follower;
}

CommandResult<bool> WaitFollower::on_wakeup(const NoteSink& note) {
  if (!wakeup_.drain()) return false;
  return read(note);
}

CommandResult<bool> WaitFollower::read(const NoteSink& note) {
  const RecordFilter& filter = view_.filter;
  auto read = read_records(
      view_.tail, note,
      [&](JournalLine&& line) {
        if (record_matches(filter, line)) watch_.add(line);
      },
      [&] { watch_.clear(); });
  if (!read) return failed(read.error().chain());
  return watch_.refresh();
}

}  // namespace vesk_tui_journal
