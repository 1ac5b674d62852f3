#include "tui/journal/view/journal_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vesk_tui_journal {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

Result<JournalTail> JournalTail::open(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open.
  vesk_tui_core::platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fail(Error("read journal " + path, Error::from_errno(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode))
    return fail(Error("read journal " + path, Error::from_errno(S_ISDIR(st.st_mode) ? EISDIR : errno)));
  return JournalTail(path, std::move(fd));
}

Status JournalTail::read_new(const OnLine& on_line) {
  started_over_ = false;
  // A held-back partial line that a restarting server cut off may already be overwritten by the
  // next record: its bytes tell, not the size.
  if (!partial_.empty()) {
    std::string again(partial_.size(), '\0');
    ssize_t n;
    do {
      n = ::pread(fd_.get(), again.data(), again.size(), static_cast<off_t>(offset_ - partial_.size()));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(Error("read journal " + path_, Error::from_errno(errno)));
    if (static_cast<std::size_t>(n) != again.size() || again != partial_) {
      offset_ -= partial_.size();
      partial_.clear();
    }
  }
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return fail(Error("read journal " + path_, Error::from_errno(errno)));
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) < offset_ - partial_.size()) {
    offset_ = 0;
    lines_ = 0;
    partial_.clear();
    started_over_ = true;
    return {};
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, static_cast<off_t>(offset_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return {};
    if (n < 0) return fail(Error("read journal " + path_, Error::from_errno(errno)));
    if (n == 0) return {};
    offset_ += static_cast<std::uint64_t>(n);
    std::string_view data(buffer, static_cast<std::size_t>(n));
    for (std::size_t lf; (lf = data.find('\n')) != std::string_view::npos; data.remove_prefix(lf + 1)) {
      ++lines_;
      if (partial_.empty()) {
        on_line(data.substr(0, lf), lines_);
      } else {
        partial_.append(data.substr(0, lf));
        on_line(partial_, lines_);
        partial_.clear();
      }
    }
    partial_.append(data);
  }
}

}  // namespace vesk_tui_journal
