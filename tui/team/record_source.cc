#include "tui/team/record_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "tui/server/journal_files.h"
#include "tui/server/journal_record.h"

namespace vesk_team {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;
using vesk_tui_core::platform::Fd;

namespace {

// Reads are this large at first; a buffer grows only for a longer line.
constexpr std::size_t FIRST_CHUNK = 1 << 20;
constexpr std::size_t LARGEST_CHUNK = vesk_tui_server::MAX_RECORD_LINE_BYTES + 1;

std::optional<std::uint64_t> sequence_of(std::string_view line) {
  auto record = vesk_tui_server::read_record(line);
  if (!record) return std::nullopt;
  return record->sequence;
}

// The sequence of the first record of the file open as `fd`; nothing when it holds no complete
// line yet or its first line is not a record.
Result<std::optional<std::uint64_t>> first_sequence(int fd, const std::string& name) {
  std::string buffer(FIRST_CHUNK, '\0');
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data() + have, buffer.size() - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error("read " + name, Error::from_errno(errno)));
    const std::size_t before = have;
    have += static_cast<std::size_t>(n);
    const std::string_view data(buffer.data(), have);
    if (const std::size_t end = data.find('\n', before); end != std::string_view::npos)
      return sequence_of(data.substr(0, end));
    if (n == 0 || have >= LARGEST_CHUNK) return std::optional<std::uint64_t>();
    if (have == buffer.size()) buffer.resize(std::min(buffer.size() * 2, LARGEST_CHUNK));
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

RecordSource::RecordSource(std::string path, std::uint64_t after, std::function<void(const std::string&)> on_skip)
    : path_(std::move(path)), last_(after), on_skip_(std::move(on_skip)) {}

Status RecordSource::read(std::uint64_t up_to, std::size_t max_lines, std::size_t max_bytes,
                          std::vector<SourceLine>& out) {
  std::size_t bytes = 0;
  // Each turn either hands out lines or moves to a newer file; a journal rotates far less often.
  for (int moves = 0; moves < 64 && last_ < up_to && out.size() < max_lines && bytes < max_bytes; ++moves) {
    if (!fd_.valid()) {
      if (auto located = locate(); !located) return located;
      if (!fd_.valid()) return {};
    }
    auto stop = read_file(up_to, max_lines, max_bytes, out, bytes);
    if (!stop) return fail(stop.error());
    if (*stop != Stop::End || last_ >= up_to || !rotated_away()) return {};
    // Once another file has the journal's name, this one gets nothing more: what reached it
    // before the rotation is read, then the reader moves on.
    stop = read_file(up_to, max_lines, max_bytes, out, bytes);
    if (!stop) return fail(stop.error());
    if (*stop != Stop::End || last_ >= up_to) return {};
    struct stat before {};
    if (::fstat(fd_.get(), &before) != 0) return fail(Error("read " + name_, Error::from_errno(errno)));
    fd_.reset();
    if (auto located = locate(); !located) return located;
    struct stat after {};
    // The next file has no record yet that this reader may have: it waits for one.
    if (!fd_.valid() || (::fstat(fd_.get(), &after) == 0 && same_file(before, after))) return {};
  }
  return {};
}

Result<RecordSource::Stop> RecordSource::read_file(std::uint64_t up_to, std::size_t max_lines, std::size_t max_bytes,
                                                   std::vector<SourceLine>& out, std::size_t& bytes) {
  if (buffer_.size() < FIRST_CHUNK) buffer_.resize(FIRST_CHUNK);
  for (;;) {
    const ssize_t n = ::pread(fd_.get(), buffer_.data(), buffer_.size(), static_cast<off_t>(offset_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error("read " + name_, Error::from_errno(errno)));
    if (n == 0) return Stop::End;
    const std::string_view data(buffer_.data(), static_cast<std::size_t>(n));
    std::size_t used = 0;
    auto finish = [&](Stop stop) {
      offset_ += used;
      return stop;
    };
    for (std::size_t end; (end = data.find('\n', used)) != std::string_view::npos;) {
      const std::string_view line = data.substr(used, end - used);
      if (skipping_line_) {
        skipping_line_ = false;
        used = end + 1;
        continue;
      }
      const auto sequence = sequence_of(line);
      if (!sequence) {
        if (on_skip_) on_skip_("a line at byte " + std::to_string(offset_ + used) + " of " + name_ +
                               " is not a journal record; it is not replicated");
        used = end + 1;
        continue;
      }
      if (*sequence > up_to) return finish(Stop::NotDurable);
      used = end + 1;
      if (*sequence <= last_) continue;
      if (*sequence > last_ + 1) {
        if (gap_)
          gap_->last = *sequence - 1;
        else
          gap_ = SourceGap{last_ + 1, *sequence - 1};
      }
      last_ = *sequence;
      bytes += line.size();
      out.push_back(SourceLine{*sequence, std::string(line)});
      if (out.size() >= max_lines || bytes >= max_bytes) return finish(Stop::Full);
    }
    if (used == 0 && data.size() == buffer_.size()) {
      // A line longer than the buffer: a longer buffer, up to the longest record a journal holds.
      if (!skipping_line_ && buffer_.size() < LARGEST_CHUNK) {
        buffer_.resize(std::min(buffer_.size() * 2, LARGEST_CHUNK));
        continue;
      }
      if (!skipping_line_ && on_skip_) on_skip_("a line at byte " + std::to_string(offset_) + " of " + name_ +
                             " is longer than any journal record; it is not replicated");
      skipping_line_ = true;
      used = data.size();
    }
    finish(Stop::End);
    // Less than a buffer full: the file's end, or a line still being written.
    if (data.size() < buffer_.size()) return Stop::End;
  }
}

Status RecordSource::locate() {
  struct Candidate {
    Fd fd;
    std::string name;
    std::optional<std::uint64_t> first;
  };
  std::vector<Candidate> files;
  for (const std::string& name : vesk_tui_server::journal_files_oldest_first(path_)) {
    Fd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
      // Retention may remove a rotated file between the listing and the open.
      if (errno == ENOENT) continue;
      return fail(Error("open " + name, Error::from_errno(errno)));
    }
    auto first = first_sequence(fd.get(), name);
    if (!first) return fail(first.error());
    files.push_back(Candidate{std::move(fd), name, *first});
  }
  if (files.empty()) return {};
  // Sequences grow from file to file: the last file starting at or before the wanted record holds
  // it; when none does, the records before the oldest file are gone and reading starts there.
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].first && *files[i].first <= last_ + 1) chosen = i;
  for (std::size_t i = 0; !chosen && i < files.size(); ++i)
    if (files[i].first) chosen = i;
  if (!chosen) chosen = files.size() - 1;
  fd_ = std::move(files[*chosen].fd);
  name_ = files[*chosen].name;
  offset_ = 0;
  skipping_line_ = false;
  return {};
}

bool RecordSource::rotated_away() const {
  struct stat open_file {};
  struct stat named {};
  if (::fstat(fd_.get(), &open_file) != 0) return true;
  if (::stat(path_.c_str(), &named) != 0) return true;
  return !same_file(open_file, named);
}

}  // namespace vesk_team
