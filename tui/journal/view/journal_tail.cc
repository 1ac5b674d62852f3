#include "tui/journal/view/journal_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tui-core/platform/write_access.h"
#include "tui/server/journal_files.h"

namespace vesk_tui_journal {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;
using vesk_tui_core::platform::Fd;
using vesk_tui_server::rotated_journal_numbers;
using vesk_tui_server::rotated_journal_path;

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_ino == b.st_ino && a.st_dev == b.st_dev; }

// O_NONBLOCK keeps a FIFO from blocking the open.
Fd open_for_reading(const std::string& path) { return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)); }

// Fails when the file `st` describes is not one to read as the user's journal.
Status check_journal_file(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return fail(Error("read journal " + path, Error::from_errno(EISDIR)));
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return fail("read journal " + path + ": is a device, not a journal");
  if (S_ISREG(st.st_mode)) {
    if (auto reason = vesk_tui_core::platform::others_may_change(st, ::geteuid()))
      return fail("read journal " + path + ": it " + *reason + ", so its records may not be what the server wrote");
  }
  return {};
}

// Whether the first record of the file open as `fd` was recorded after `until_ms`; false when its
// first line is not a record with a time, or cannot be read.
bool begins_after(int fd, std::int64_t until_ms) {
  std::string head(64 * 1024, '\0');
  ssize_t n;
  do {
    n = ::pread(fd, head.data(), head.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  const std::size_t end = std::string_view(head.data(), static_cast<std::size_t>(n)).find('\n');
  if (end == std::string_view::npos) return false;
  auto record = vesk_tui_server::read_record(std::string_view(head.data(), end));
  return record && record->recorded_at_ms && *record->recorded_at_ms > until_ms;
}

// Opens the rotated files newest first until `enough` says a file is old enough (that one is not
// kept), skipping any file met before (a rotation while listing shows a file under two numbers)
// and any that `too_new` says holds only later records; gives them oldest first. A listing that
// changed while opening is taken again.
template <typename Files>
Result<Files> open_rotated(const std::string& path, std::vector<struct stat> seen,
                           const std::function<bool(const struct stat&)>& enough,
                           const std::function<bool(int fd)>& too_new = {}) {
  Files files;
  for (int attempt = 0; attempt < 3; ++attempt) {
    files.clear();
    std::vector<struct stat> met = seen;
    const std::vector<unsigned> numbers = rotated_journal_numbers(path);
    for (unsigned n : numbers) {
      const std::string name = rotated_journal_path(path, n);
      Fd fd = open_for_reading(name);
      struct stat st {};
      if (!fd.valid() || ::fstat(fd.get(), &st) != 0) continue;
      if (auto usable = check_journal_file(name, st); !usable) return fail(usable.error());
      if (std::any_of(met.begin(), met.end(), [&](const struct stat& m) { return same_file(m, st); })) continue;
      if (enough(st)) break;
      met.push_back(st);
      if (too_new && too_new(fd.get())) continue;
      files.push_back({name, std::move(fd)});
    }
    if (rotated_journal_numbers(path) == numbers) break;
  }
  std::reverse(files.begin(), files.end());
  return files;
}

}  // namespace

Result<JournalTail> JournalTail::open(const std::string& path, std::optional<std::int64_t> modified_since_ms,
                                      std::optional<std::int64_t> until_ms) {
  // The journal first: a rotation from here on leaves the file open among the rotated ones.
  Fd fd = open_for_reading(path);
  if (!fd.valid()) return fail(Error("read journal " + path, Error::from_errno(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error("read journal " + path, Error::from_errno(errno)));
  if (auto usable = check_journal_file(path, st); !usable) return fail(usable.error());
  // Records are appended as they are recorded: a file that begins after --until holds nothing
  // before it, and neither does any newer file.
  std::function<bool(int)> too_new;
  if (until_ms) too_new = [&](int file) { return begins_after(file, *until_ms); };
  auto older = open_rotated<std::vector<File>>(
      path, {st},
      [&](const struct stat& rotated) {
        // A file's last write is at or after its last record's time.
        return modified_since_ms &&
               static_cast<std::int64_t>(rotated.st_mtim.tv_sec) * 1000 + rotated.st_mtim.tv_nsec / 1000000 <
                   *modified_since_ms;
      },
      too_new);
  if (!older) return fail(older.error());
  const bool left_out = until_ms && begins_after(fd.get(), *until_ms);
  JournalTail tail(path, std::move(fd), std::move(*older));
  tail.journal_left_out_ = left_out;
  return tail;
}

Status JournalTail::read_new(const OnLine& on_line, const OnLongLine& on_long_line) {
  started_over_ = false;
  replaced_ = false;
  for (;;) {
    while (!older_.empty()) {
      File& file = older_.front();
      file_ = file.name;
      vesk_tui_server::LineSplitter lines(vesk_tui_server::MAX_RECORD_LINE_BYTES,
                                          vesk_tui_server::LineSplitter::LongLines::Skip);
      std::uint64_t offset = file.start;
      Status read = lines.take_from(
          file.fd.get(), offset,
          [&](std::string_view text, std::uint64_t number) {
            on_line(text, number);
            return Status();
          },
          on_long_line);
      if (!read) return fail(Error("read journal " + file.name, read.error()));
      older_.erase(older_.begin());
    }
    file_ = path_;
    if (journal_left_out_) return {};
    if (auto read = read_current(on_line, on_long_line); !read || started_over_) return read;
    // The open file is still the journal: all is read.
    struct stat named {}, open {};
    if (::stat(path_.c_str(), &named) != 0 || ::fstat(fd_.get(), &open) != 0 || same_file(named, open)) return {};
    // Renamed away: what the server wrote before renaming is read first.
    if (auto read = read_current(on_line, on_long_line); !read || started_over_) return read;
    auto rotated = move_to_new_journal();
    if (!rotated) return fail(rotated.error());
    if (!*rotated) {
      started_over_ = replaced_ = true;
      return {};
    }
  }
}

Result<bool> JournalTail::move_to_new_journal() {
  struct stat open {};
  if (::fstat(fd_.get(), &open) != 0) return fail(Error("read journal " + path_, Error::from_errno(errno)));
  bool rotated = false;
  for (unsigned n : rotated_journal_numbers(path_)) {
    struct stat st {};
    if (::stat(rotated_journal_path(path_, n).c_str(), &st) == 0 && same_file(st, open)) rotated = true;
  }
  Fd fd = open_for_reading(path_);
  if (!fd.valid()) return fail(Error("read journal " + path_, Error::from_errno(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error("read journal " + path_, Error::from_errno(errno)));
  if (auto usable = check_journal_file(path_, st); !usable) return fail(usable.error());
  if (rotated) {
    auto newer = open_rotated<std::vector<File>>(path_, {st}, [&](const struct stat& file) { return same_file(file, open); });
    if (!newer) return fail(newer.error());
    older_ = std::move(*newer);
  }
  fd_ = std::move(fd);
  offset_ = 0;
  start_offset_ = 0;
  lines_.restart();
  return rotated;
}

Status JournalTail::read_current(const OnLine& on_line, const OnLongLine& on_long_line) {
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
    start_offset_ = 0;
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
