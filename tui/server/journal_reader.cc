#include "tui/server/journal_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tui-core/digest.h"
#include "tui-core/platform/file_identity.h"
#include "tui-core/platform/write_access.h"
#include "tui/server/journal_files.h"

namespace vesk_tui_server {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;
using vesk_tui_core::platform::Fd;
using vesk_tui_core::platform::same_file;

namespace {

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
  auto first = first_record(fd);
  return first && *first && (*first)->recorded_at_ms && *(*first)->recorded_at_ms > until_ms;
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

Result<std::optional<JournalRecord>> first_record(int fd) {
  std::string head(64 * 1024, '\0');
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, head.data() + have, head.size() - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::from_errno(errno));
    const std::size_t before = have;
    have += static_cast<std::size_t>(n);
    const std::string_view data(head.data(), have);
    if (const std::size_t end = data.find('\n', before); end != std::string_view::npos) {
      auto record = read_record(data.substr(0, end));
      if (!record) return std::optional<JournalRecord>();
      return std::optional<JournalRecord>(std::move(*record));
    }
    if (n == 0 || have > MAX_RECORD_LINE_BYTES) return std::optional<JournalRecord>();
    if (have == head.size()) head.resize(std::min(head.size() * 2, MAX_RECORD_LINE_BYTES + 1));
  }
}

Result<JournalReader> JournalReader::open(const std::string& path, std::optional<std::int64_t> modified_since_ms,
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
  JournalReader reader(path, std::move(fd), std::move(*older));
  reader.journal_left_out_ = left_out;
  return reader;
}

void JournalReader::start_at(std::uint64_t offset) {
  older_.clear();
  older_lines_.restart();
  journal_left_out_ = false;
  file_ = path_;
  offset_ = offset;
  start_offset_ = offset;
  lines_.restart();
  last_line_bytes_ = 0;
}

void JournalReader::start_in_older(std::size_t index, std::uint64_t offset) {
  older_.erase(older_.begin(), older_.begin() + static_cast<std::ptrdiff_t>(index));
  older_.front().start = older_.front().offset = offset;
  older_lines_.restart();
}

Status JournalReader::start_from_end(const WhereToStart& where) {
  if (!journal_left_out_) {
    auto at = where(fd_.get(), path_);
    if (!at) return fail(at.error());
    if (*at) {
      start_at(**at);
      return {};
    }
  }
  for (std::size_t i = older_.size(); i-- > 0;) {
    auto at = where(older_[i].fd.get(), older_[i].name);
    if (!at) return fail(at.error());
    if (*at) {
      start_in_older(i, **at);
      return {};
    }
  }
  return {};
}

namespace {

Result<JournalReader::FileId> file_id(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error::from_errno(errno));
  return JournalReader::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Whether the file open as `fd` holds, just before `at.offset`, a whole line of `at.last_line_bytes`
// bytes with `at.last_line_digest`.
Result<bool> holds_line_before(int fd, const JournalReader::Position& at) {
  if (at.last_line_bytes == 0) return at.offset == 0;
  if (at.last_line_bytes > at.offset || at.last_line_bytes > MAX_RECORD_LINE_BYTES + 1) return false;
  // The line feed before the line too, unless the line is the file's first.
  const std::uint64_t begin = at.offset - at.last_line_bytes;
  const std::uint64_t from = begin == 0 ? 0 : begin - 1;
  std::string bytes(at.offset - from, '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(from + have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::from_errno(errno));
    if (n == 0) return false;
    have += static_cast<std::size_t>(n);
  }
  if (begin != 0 && bytes.front() != '\n') return false;
  const std::string_view line = std::string_view(bytes).substr(begin - from);
  if (line.empty() || line.back() != '\n') return false;
  return vesk_tui_core::sha256(line) == at.last_line_digest;
}

}  // namespace

Result<std::vector<JournalReader::FileId>> JournalReader::files() const {
  std::vector<FileId> out;
  for (const File& file : older_) {
    auto id = file_id(file.fd.get());
    if (!id) return fail(Error("read journal " + file.name, id.error()));
    out.push_back(*id);
  }
  auto id = file_id(fd_.get());
  if (!id) return fail(Error("read journal " + path_, id.error()));
  out.push_back(*id);
  return out;
}

Result<JournalReader::Position> JournalReader::position() const {
  auto id = file_id(fd_.get());
  if (!id) return fail(Error("read journal " + path_, id.error()));
  Position at{*id, offset_ - lines_.partial().size(), last_line_bytes_, {}};
  if (last_line_bytes_ == 0) return at;
  std::string line(last_line_bytes_, '\0');
  std::size_t have = 0;
  while (have < line.size()) {
    const ssize_t n = ::pread(fd_.get(), line.data() + have, line.size() - have, static_cast<off_t>(last_line_at_ + have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Error("read journal " + path_, n < 0 ? Error::from_errno(errno) : Error("cut shorter")));
    have += static_cast<std::size_t>(n);
  }
  at.last_line_digest = vesk_tui_core::sha256(line);
  return at;
}

Result<bool> JournalReader::start_at_position(const Position& at) {
  auto journal = file_id(fd_.get());
  if (!journal) return fail(Error("read journal " + path_, journal.error()));
  if (*journal == at.file) {
    auto same = holds_line_before(fd_.get(), at);
    if (!same) return fail(Error("read journal " + path_, same.error()));
    if (!*same) return false;
    start_at(at.offset);
    last_line_bytes_ = at.last_line_bytes;
    last_line_at_ = at.offset - at.last_line_bytes;
    return true;
  }
  for (std::size_t i = 0; i < older_.size(); ++i) {
    auto id = file_id(older_[i].fd.get());
    if (!id) return fail(Error("read journal " + older_[i].name, id.error()));
    if (!(*id == at.file)) continue;
    auto same = holds_line_before(older_[i].fd.get(), at);
    if (!same) return fail(Error("read journal " + older_[i].name, same.error()));
    if (!*same) return false;
    start_in_older(i, at.offset);
    return true;
  }
  return false;
}

Status JournalReader::read_new(const OnLine& on_line, const OnLongLine& on_long_line) {
  started_over_ = false;
  replaced_ = false;
  put_back_ = false;
  for (;;) {
    while (!older_.empty()) {
      File& file = older_.front();
      file_ = file.name;
      if (auto read = take_lines(file.fd.get(), file.start, file.offset, older_lines_, on_line, on_long_line); !read)
        return fail(Error("read journal " + file.name, read.error()));
      if (put_back_) return {};
      // A rotated file gets nothing more: a partial last line in it never completes.
      older_.erase(older_.begin());
      older_lines_.restart();
    }
    file_ = path_;
    if (journal_left_out_) return {};
    if (auto read = read_current(on_line, on_long_line); !read || started_over_ || put_back_) return read;
    // The open file is still the journal: all is read.
    struct stat named {}, open {};
    if (::stat(path_.c_str(), &named) != 0 || ::fstat(fd_.get(), &open) != 0 || same_file(named, open)) return {};
    // Renamed away: what the server wrote before renaming is read first.
    if (auto read = read_current(on_line, on_long_line); !read || started_over_ || put_back_) return read;
    auto rotated = move_to_new_journal();
    if (!rotated) return fail(rotated.error());
    if (!*rotated) {
      started_over_ = replaced_ = true;
      return {};
    }
  }
}

Status JournalReader::take_lines(int fd, std::uint64_t start, std::uint64_t& offset, LineSplitter& lines,
                                 const OnLine& on_line, const OnLongLine& on_long_line) {
  Status read = lines.take_from(
      fd, offset,
      [&](std::string_view text, std::uint64_t number) -> Status {
        line_offset_ = start + lines.taken();
        on_line(text, number);
        // Ends the splitter's pass over what it read; the line is read again next time.
        if (put_back_) return fail("put back");
        return {};
      },
      [&](std::uint64_t number) {
        line_offset_ = start + lines.taken();
        if (on_long_line) on_long_line(number);
      });
  if (!put_back_) return read;
  offset = start + lines.taken();
  lines.drop_partial();
  return {};
}

Result<bool> JournalReader::move_to_new_journal() {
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
    older_lines_.restart();
  }
  fd_ = std::move(fd);
  offset_ = 0;
  start_offset_ = 0;
  lines_.restart();
  last_line_bytes_ = 0;
  return rotated;
}

Status JournalReader::read_current(const OnLine& on_line, const OnLongLine& on_long_line) {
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
    last_line_bytes_ = 0;
    started_over_ = true;
    return {};
  }
  // The last line handed out of the journal, so that a position after it can be checked later.
  const OnLine remembered = [&](std::string_view text, std::uint64_t number) {
    on_line(text, number);
    if (put_back_) return;
    last_line_bytes_ = text.size() + 1;
    last_line_at_ = line_offset_;
  };
  if (auto read = take_lines(fd_.get(), start_offset_, offset_, lines_, remembered, on_long_line); !read)
    return fail(Error("read journal " + path_, read.error()));
  return {};
}

}  // namespace vesk_tui_server
