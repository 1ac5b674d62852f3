#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tui-core/error.h"
#include "tui-core/platform/fd.h"
#include "tui/server/journal_record.h"

namespace vesk_tui_journal {

// Reads a journal file line by line while it grows. Only complete lines are handed out: a last
// line still without its line feed (a write in progress) waits for it.
class JournalTail {
 public:
  using OnLine = std::function<void(std::string_view text, std::uint64_t line_number)>;
  using OnLongLine = vesk_tui_server::LineSplitter::OnLongLine;

  // Opens `path` for reading. Fails when it does not exist, cannot be read, is a directory or a
  // device (/dev/zero would never end), or is a file another user owns or group or others may
  // write: records anyone else could have written are not shown as the user's.
  static vesk_tui_core::Result<JournalTail> open(const std::string& path);
  JournalTail(JournalTail&& other) noexcept = default;
  JournalTail& operator=(JournalTail&&) = delete;

  // Hands every complete line appended since the last call to `on_line`, without its line feed,
  // numbered from 1 in the file. Fails when reading fails. When the file was cut shorter than the
  // complete lines read so far, it hands out nothing and sets started_over(); the next call reads
  // from the start, numbering from 1 again. Cutting off only a held-back partial line, as a
  // restarting server does, just drops that partial line. A line longer than any record
  // (MAX_RECORD_LINE_BYTES) is skipped, never held whole, and its number given to `on_long_line`.
  vesk_tui_core::Status read_new(const OnLine& on_line, const OnLongLine& on_long_line = {});

  // True when the last read_new found the file cut shorter.
  bool started_over() const { return started_over_; }
  const std::string& path() const { return path_; }

 private:
  JournalTail(std::string path, vesk_tui_core::platform::Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  vesk_tui_core::platform::Fd fd_;
  std::uint64_t offset_ = 0;  // bytes read, the held-back partial line included
  vesk_tui_server::LineSplitter lines_{vesk_tui_server::MAX_RECORD_LINE_BYTES,
                                       vesk_tui_server::LineSplitter::LongLines::Skip};
  bool started_over_ = false;
};

}  // namespace vesk_tui_journal
