#include "tui/journal/view/journal_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tui-core/platform/write_access.h"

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
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return fail("read journal " + path + ": is a device, not a journal");
  if (S_ISREG(st.st_mode)) {
    if (auto reason = vesk_tui_core::platform::others_may_change(st, ::geteuid()))
      return fail("read journal " + path + ": it " + *reason + ", so its records may not be what the server wrote");
  }
  return JournalTail(path, std::move(fd));
}

Status JournalTail::read_new(const OnLine& on_line, const OnLongLine& on_long_line) {
  started_over_ = false;
  // A held-back partial line that a restarting server cut off may already be overwritten by the
  // next record: its bytes tell, not the size.
  const std::string& partial = lines_.partial();
  if (!partial.empty()) {
    std::string again(partial.size(), '\0');
    ssize_t n;
    do {
      n = ::pread(fd_.get(), again.data(), again.size(), static_cast<off_t>(offset_ - partial.size()));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(Error("read journal " + path_, Error::from_errno(errno)));
    if (static_cast<std::size_t>(n) != again.size() || again != partial) {
      offset_ -= partial.size();
      lines_.drop_partial();
    }
  }
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return fail(Error("read journal " + path_, Error::from_errno(errno)));
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) < offset_ - lines_.partial().size()) {
    offset_ = 0;
    lines_.restart();
    started_over_ = true;
    return {};
  }
  Status read = lines_.take_from(
      fd_.get(), offset_,
      [&](std::string_view text, std::uint64_t number) {
        on_line(text, number);
        return Status();
      },
      on_long_line);
  if (!read) return fail(Error("read journal " + path_, read.error()));
  return {};
}

}  // namespace vesk_tui_journal
