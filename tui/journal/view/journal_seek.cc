#include "tui/journal/view/journal_seek.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "tui-core/platform/fd.h"
#include "tui/journal/view/journal_line.h"
#include "tui/server/journal_record.h"

namespace vesk_tui_journal {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;

namespace {

constexpr std::size_t BLOCK = 64 * 1024;

Result<vesk_tui_core::platform::Fd> open_journal(const std::string& path) {
  vesk_tui_core::platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fail(Error("read journal " + path, Error::from_errno(errno)));
  return fd;
}

// The size of the file open as `fd`; 0 for one that is not a regular file.
Result<std::uint64_t> size_of(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error("read journal " + path, Error::from_errno(errno)));
  return S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size, const std::string& path) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error("read journal " + path, Error::from_errno(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

namespace {

Result<std::uint64_t> last_in(int fd, std::uint64_t size, const std::string& path, std::size_t count,
                              const std::function<bool(std::string_view)>& wanted, std::uint64_t floor,
                              std::size_t& found) {
  found = 0;
  if (count == 0) return size;
  std::optional<std::uint64_t> line_end;  // where the '\n' of the line being gathered is
  // Tests the line [start, *line_end); true when it is the `count`-th that holds.
  auto test = [&](std::uint64_t start, std::string_view block, std::uint64_t block_at) -> Result<bool> {
    const std::uint64_t length = *line_end - start;
    if (length > vesk_tui_server::MAX_RECORD_LINE_BYTES) return false;
    std::string copy;
    std::string_view text;
    if (start >= block_at && *line_end <= block_at + block.size()) {
      text = block.substr(start - block_at, length);
    } else {
      auto bytes = read_at(fd, start, length, path);
      if (!bytes) return fail(bytes.error());
      copy = std::move(*bytes);
      text = copy;
    }
    return wanted(text) && ++found == count;
  };
  for (std::uint64_t pos = size; pos > floor;) {
    const std::uint64_t at = pos - std::min<std::uint64_t>(BLOCK, pos - floor);
    auto block = read_at(fd, at, pos - at, path);
    if (!block) return fail(block.error());
    for (std::size_t i = block->size(); i-- > 0;) {
      if ((*block)[i] != '\n') continue;
      const std::uint64_t newline = at + i;
      if (line_end) {
        auto last = test(newline + 1, *block, at);
        if (!last) return fail(last.error());
        if (*last) return newline + 1;
      }
      line_end = newline;
    }
    pos = at;
  }
  if (line_end && *line_end > floor) {
    auto last = test(floor, std::string_view(), floor);
    if (!last) return fail(last.error());
  }
  return floor;
}

}  // namespace

Result<std::uint64_t> start_of_last(const std::string& path, std::size_t count,
                                    const std::function<bool(std::string_view)>& wanted, std::uint64_t floor,
                                    std::size_t* found) {
  auto journal = open_journal(path);
  if (!journal) return fail(journal.error());
  return start_of_last_open(journal->get(), path, count, wanted, found, floor);
}

Result<std::uint64_t> start_of_last_open(int fd, const std::string& name, std::size_t count,
                                         const std::function<bool(std::string_view)>& wanted, std::size_t* found,
                                         std::uint64_t floor) {
  auto size = size_of(fd, name);
  if (!size) return fail(size.error());
  std::size_t counted = 0;
  auto at = last_in(fd, *size, name, count, wanted, floor, counted);
  if (found) *found = counted;
  return at;
}

Result<std::uint64_t> start_of_time(const std::string& path, std::int64_t since_ms) {
  auto journal = open_journal(path);
  if (!journal) return fail(journal.error());
  return start_of_time_open(journal->get(), path, since_ms);
}

Result<std::uint64_t> start_of_time_open(int fd, const std::string& path, std::int64_t since_ms) {
  auto size = size_of(fd, path);
  if (!size) return fail(size.error());
  // lo is a line start before the first record at or after since_ms; hi is at or after its start.
  std::uint64_t lo = 0;
  std::uint64_t hi = *size;
  while (hi - lo > BLOCK) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    auto bytes = read_at(fd, mid, std::min<std::uint64_t>(hi - mid, vesk_tui_server::MAX_RECORD_LINE_BYTES + BLOCK), path);
    if (!bytes) return fail(bytes.error());
    const std::size_t newline = bytes->find('\n');
    const std::size_t end = newline == std::string::npos ? std::string::npos : bytes->find('\n', newline + 1);
    if (end == std::string::npos) {
      hi = mid;
      continue;
    }
    const std::uint64_t start = mid + newline + 1;
    const auto line = read_journal_line(std::string_view(*bytes).substr(newline + 1, end - newline - 1), 0);
    // A line without a time (an older server's, or not a record) says nothing: look further on.
    if (!line || !line->recorded_at_ms || *line->recorded_at_ms < since_ms) lo = start;
    else hi = start;
  }
  return lo;
}

}  // namespace vesk_tui_journal
