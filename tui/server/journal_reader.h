#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui-core/error.h"
#include "tui-core/platform/fd.h"
#include "tui/server/journal_record.h"

// Reading a journal that a server may be writing and rotating, as one journal across its files.
namespace vesk_tui_server {

// Reads a journal line by line while it grows, as one journal across its rotated files: first
// the rotated files (FILE.N down to FILE.1), then the journal itself, which it follows through
// later rotations. Only complete lines are handed out: a last line still without its line feed
// (a write in progress) waits for it. Every reader of the journal's files (the views, the
// replicator) reads through this.
class JournalReader {
 public:
  using OnLine = std::function<void(std::string_view text, std::uint64_t line_number)>;
  using OnLongLine = LineSplitter::OnLongLine;

  // Opens `path` and its rotated files for reading. With `modified_since_ms`, rotated files last
  // written before that instant (so holding only older records) are left out. With `until_ms`,
  // files whose first record was recorded after that instant (so holding only later records) are
  // left out, the journal itself too: for a view that reads once and does not follow. Fails when `path`
  // does not exist, cannot be read, is a directory or a device (/dev/zero would never end), or
  // when it or a rotated file is one another user owns or group or others may write: records
  // anyone else could have written are not read as the user's. A rotated file that vanished
  // (rotated away meanwhile) is left out.
  static vesk_tui_core::Result<JournalReader> open(const std::string& path,
                                                   std::optional<std::int64_t> modified_since_ms = std::nullopt,
                                                   std::optional<std::int64_t> until_ms = std::nullopt);
  JournalReader(JournalReader&& other) noexcept = default;
  JournalReader& operator=(JournalReader&&) = delete;

  // Hands every complete line not yet handed out to `on_line`, without its line feed, numbered
  // from 1 in its file (file() names it and line_offset() says where it begins while `on_line`
  // runs). Fails when reading fails. When the journal was rotated since the last call, finishes
  // the file it had open, reads any file rotated after it, and goes on with the new journal: no
  // line is lost or repeated. When the file was cut shorter than the complete lines read so far,
  // or another file was put in its place, it hands out nothing more and sets started_over()
  // (replaced() tells which); the next call reads the journal from its start, numbering from 1
  // again. Cutting off only a held-back partial line, as a restarting server does, just drops that
  // partial line. A line longer than any record (MAX_RECORD_LINE_BYTES) is skipped, never held
  // whole, and its number given to `on_long_line`. `on_line` may call put_back() to stop there.
  vesk_tui_core::Status read_new(const OnLine& on_line, const OnLongLine& on_long_line = {});

  // Called from read_new's `on_line`: the line is not taken. read_new hands out nothing more and
  // returns; the next read_new begins with this line (a reader that may not have it yet).
  void put_back() { put_back_ = true; }
  // Where the line being handed out (or skipped as too long) begins in file().
  std::uint64_t line_offset() const { return line_offset_; }

  // Makes the next read_new read the journal (not its rotated files) from `offset`, which must be
  // a line start, numbering lines from 1 there: a view that wants only the journal's end starts there.
  void start_at(std::uint64_t offset);
  // The rotated files not yet read, oldest first: how many, and each one's name (valid until the
  // next read_new or start_*).
  std::size_t older_count() const { return older_.size(); }
  const std::string& older_name(std::size_t index) const { return older_[index].name; }
  // Makes the next read_new leave out the rotated files before the `index`th and begin that one at
  // `offset`, a line start, numbering its lines from 1 there: a view that wants only the last
  // records, most of them in rotated files, reads no older ones.
  void start_in_older(std::size_t index, std::uint64_t offset);

  // Says where in a file to begin: a line start, or nothing to look at the next older file.
  using WhereToStart =
      std::function<vesk_tui_core::Result<std::optional<std::uint64_t>>(int fd, const std::string& name)>;
  // Before the first read_new: asks `where` about each file still to be read, newest first (the
  // journal, then FILE.1, FILE.2, ...), until it answers; the next read_new begins at its answer,
  // leaving out the older files. When no file answers, reading begins as it would have. Fails
  // with the first failure of `where`.
  vesk_tui_core::Status start_from_end(const WhereToStart& where);

  // Which file a position is in: its device and inode.
  struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
  };
  // The files still to be read, oldest first, the journal last. Fails when one cannot be looked at.
  vesk_tui_core::Result<std::vector<FileId>> files() const;
  // Where the complete lines read so far end: the journal file open now, the offset after its last
  // complete line read, and that line's length and SHA-256 (0 and zeros when none was read). Only
  // once every rotated file is read (older_count() is 0). Fails when the file cannot be looked at.
  struct Position {
    FileId file;
    std::uint64_t offset = 0;
    std::uint64_t last_line_bytes = 0;
    std::array<std::uint8_t, 32> last_line_digest{};
  };
  vesk_tui_core::Result<Position> position() const;
  // Before the first read_new: makes it begin at `at` in whichever of the files still to be read is
  // `at.file`, leaving out those before it; only when that file still holds the same line just
  // before the offset. Returns false, changing nothing, when no file is, or its line is not the same.
  vesk_tui_core::Result<bool> start_at_position(const Position& at);

  // Where reading started: 0, or the offset given to start_at.
  std::uint64_t start_offset() const { return start_offset_; }

  // True when the last read_new found the file cut shorter or replaced.
  bool started_over() const { return started_over_; }
  // True when the last read_new found another file in the journal's place.
  bool replaced() const { return replaced_; }
  // The journal's path.
  const std::string& path() const { return path_; }
  // The file whose lines are being handed out: a rotated one while those are read, else path().
  const std::string& file() const { return file_; }

 private:
  struct File {
    std::string name;
    vesk_tui_core::platform::Fd fd;
    std::uint64_t start = 0;   // where its lines are numbered from
    std::uint64_t offset = 0;  // bytes read, a held-back partial line included
  };

  JournalReader(std::string path, vesk_tui_core::platform::Fd fd, std::vector<File> older)
      : path_(std::move(path)), file_(path_), fd_(std::move(fd)), older_(std::move(older)) {}
  // Hands out the complete lines of `fd` from `offset` on, through `lines`, whose count began at
  // `start`. After a put_back, `offset` is the put-back line's start.
  vesk_tui_core::Status take_lines(int fd, std::uint64_t start, std::uint64_t& offset, LineSplitter& lines,
                                   const OnLine& on_line, const OnLongLine& on_long_line);
  vesk_tui_core::Status read_current(const OnLine& on_line, const OnLongLine& on_long_line);
  // After a rotation: queues the files rotated after the one open, then opens the new journal.
  // Returns false when the open file is no longer among the rotated ones (it was replaced).
  vesk_tui_core::Result<bool> move_to_new_journal();

  std::string path_;
  std::string file_;
  vesk_tui_core::platform::Fd fd_;
  std::vector<File> older_;   // files still to read before fd_, oldest first
  std::uint64_t offset_ = 0;  // bytes read, the held-back partial line included
  bool journal_left_out_ = false;  // the journal itself begins after `until_ms`
  LineSplitter lines_{MAX_RECORD_LINE_BYTES, LineSplitter::LongLines::Skip};
  LineSplitter older_lines_{MAX_RECORD_LINE_BYTES, LineSplitter::LongLines::Skip};  // of older_.front()
  bool started_over_ = false;
  bool replaced_ = false;
  std::uint64_t last_line_bytes_ = 0;  // of the last complete line handed out of the journal, with its line feed
  std::uint64_t last_line_at_ = 0;     // where it begins
  bool put_back_ = false;
  std::uint64_t line_offset_ = 0;
  std::uint64_t start_offset_ = 0;
};

// The first line of the file open as `fd` read as a record: nothing when the file holds no
// complete line yet, or its first line is longer than any record or not a record. Fails when the
// file cannot be read.
vesk_tui_core::Result<std::optional<JournalRecord>> first_record(int fd);

}  // namespace vesk_tui_server
