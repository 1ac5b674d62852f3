#include "tui/team/record_source.h"

#include <cerrno>
#include <string_view>

#include "tui/server/journal_record.h"

namespace vesk_team {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;
using vesk_tui_server::JournalReader;

namespace {

std::optional<std::uint64_t> sequence_of(std::string_view line) {
  auto record = vesk_tui_server::read_record(line);
  if (!record) return std::nullopt;
  return record->sequence;
}

bool missing(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause())
    if (e->os_error() == ENOENT) return true;
  return false;
}

}  // namespace

RecordSource::RecordSource(std::string path, std::uint64_t after, std::function<void(const std::string&)> on_skip)
    : path_(std::move(path)), last_(after), on_skip_(std::move(on_skip)) {}

Status RecordSource::read(std::uint64_t up_to, std::size_t max_lines, std::size_t max_bytes,
                          std::vector<SourceLine>& out) {
  std::size_t bytes = 0;
  auto on_line = [&](std::string_view text, std::uint64_t) {
    // Full: this line waits for the next batch.
    if (out.size() >= max_lines || bytes >= max_bytes) return reader_->put_back();
    const auto sequence = sequence_of(text);
    if (!sequence) {
      if (on_skip_) on_skip_("a line at byte " + std::to_string(reader_->line_offset()) + " of " + reader_->file() +
                             " is not a journal record; it is not replicated");
      return;
    }
    // Not durable yet: it may still be cut off, and another record written in its place.
    if (*sequence > up_to) return reader_->put_back();
    if (*sequence <= last_) return;
    if (*sequence > last_ + 1) {
      if (gap_)
        gap_->last = *sequence - 1;
      else
        gap_ = SourceGap{last_ + 1, *sequence - 1};
    }
    last_ = *sequence;
    bytes += text.size();
    out.push_back(SourceLine{*sequence, std::string(text)});
  };
  auto on_long_line = [&](std::uint64_t) {
    if (on_skip_) on_skip_("a line at byte " + std::to_string(reader_->line_offset()) + " of " + reader_->file() +
                           " is longer than any journal record; it is not replicated");
  };
  // A journal cut shorter or replaced under the reader is looked up again by sequence.
  for (int attempt = 0; attempt < 2 && last_ < up_to && out.size() < max_lines && bytes < max_bytes; ++attempt) {
    if (!reader_) {
      if (auto located = locate(); !located) return located;
      if (!reader_) return {};
    }
    if (auto read = reader_->read_new(on_line, on_long_line); !read) return read;
    if (!reader_->started_over()) return {};
    reader_.reset();
  }
  return {};
}

Status RecordSource::locate() {
  auto reader = JournalReader::open(path_);
  if (!reader) return missing(reader.error()) ? Status() : fail(reader.error());
  // Sequences grow from file to file: the newest file starting at or before the wanted record
  // holds it; when none does, the records before the oldest file are gone and reading starts there.
  auto located = reader->start_from_end([&](int fd, const std::string& name) -> Result<std::optional<std::uint64_t>> {
    auto first = vesk_tui_server::first_record(fd);
    if (!first) return fail(Error("read " + name, first.error()));
    if (*first && (*first)->sequence <= last_ + 1) return std::optional<std::uint64_t>(0);
    return std::optional<std::uint64_t>();
  });
  if (!located) return located;
  reader_.emplace(std::move(*reader));
  return {};
}

}  // namespace vesk_team
