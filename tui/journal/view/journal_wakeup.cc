#include "tui/journal/view/journal_wakeup.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Result;

Result<JournalWakeup> JournalWakeup::open(const std::string& journal_path) {
  const std::size_t slash = journal_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : journal_path.substr(0, slash);
  const std::string name = slash == std::string::npos ? journal_path : journal_path.substr(slash + 1);
  vesk_tui_core::platform::Fd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return fail("inotify: " + std::string(std::strerror(errno)));
  if (::inotify_add_watch(fd.get(), folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB) < 0)
    return fail("watch " + folder + ": " + std::strerror(errno));
  return JournalWakeup(std::move(fd), name);
}

bool JournalWakeup::drain() {
  bool ours = false;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // An overflow lost events: whatever they were, look at the journal.
      if ((event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && name_ == event->name)) ours = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return ours;
}

}  // namespace vesk_tui_journal
