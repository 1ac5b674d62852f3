#include "tui/team/replication_cursor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "tui-core/platform/fd.h"
#include "tui-core/platform/write_access.h"

namespace vesk_team {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;
using vesk_tui_core::platform::Fd;

namespace {

// A cursor is three short lines; anything much larger is some other file.
constexpr std::size_t MAX_CURSOR_BYTES = 4096;

// "origin laptop\ndatabase vesk@db/team\nsequence 1234\n": names hold no line break (the origin
// is checked, and describe_team_url is built from libpq's parsed options).
std::string cursor_text(const ReplicationCursor& cursor) {
  return "origin " + cursor.origin + "\ndatabase " + cursor.database + "\nsequence " +
         std::to_string(cursor.sequence) + "\n";
}

}  // namespace

std::string replication_cursor_path(const std::string& journal_path) { return journal_path + ".replicated"; }

Result<std::optional<ReplicationCursor>> read_replication_cursor(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid() && errno == ENOENT) return std::optional<ReplicationCursor>();
  if (!fd.valid()) return fail(Error("open " + path, Error::from_errno(errno)));
  // A cursor planted beside the journal by another user would make replication skip records.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error("open " + path, Error::from_errno(errno)));
  if (auto reason = vesk_tui_core::platform::others_may_change(st, ::geteuid()); reason || !S_ISREG(st.st_mode))
    return fail(Error(path + " " + (reason ? *reason : std::string("is not a regular file")) +
                      ", who could make replication skip records: it is ignored"));
  std::string text(MAX_CURSOR_BYTES + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error("read " + path, Error::from_errno(errno)));
    if (n == 0 || (have += static_cast<std::size_t>(n)) == text.size()) break;
  }
  text.resize(have);
  auto broken = [&](const std::string& why) { return fail(Error(path + " is not a replication cursor: " + why)); };
  if (have > MAX_CURSOR_BYTES) return broken("it is too large");
  ReplicationCursor cursor;
  bool seen[3] = {false, false, false};
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return broken("its last line is unterminated");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (key == "origin") {
      cursor.origin = value;
      seen[0] = true;
    } else if (key == "database") {
      cursor.database = value;
      seen[1] = true;
    } else if (key == "sequence") {
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), cursor.sequence);
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) return broken("a bad sequence");
      seen[2] = true;
    } else {
      return broken("an unknown line");
    }
  }
  if (!seen[0] || !seen[1] || !seen[2]) return broken("a line is missing");
  return std::optional<ReplicationCursor>(std::move(cursor));
}

Status write_replication_cursor(const std::string& path, const ReplicationCursor& cursor) {
  const std::string temporary = path + ".tmp";
  ::unlink(temporary.c_str());
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail(Error("create " + temporary, Error::from_errno(errno)));
  auto undo = [&](const std::string& what) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(Error(what + " " + temporary, Error::from_errno(error)));
  };
  if (auto written = vesk_tui_core::platform::write_all(fd.get(), cursor_text(cursor)); !written) {
    ::unlink(temporary.c_str());
    return fail(Error("write " + temporary, written.error()));
  }
  if (::fsync(fd.get()) != 0) return undo("sync");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return undo("rename");
  return {};
}

}  // namespace vesk_team
