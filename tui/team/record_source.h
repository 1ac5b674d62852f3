#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tui-core/error.h"
#include "tui-core/platform/fd.h"

// The records of a journal that a server is writing, in sequence order from a point on, read from
// its rotated files (FILE.N..FILE.1) and then FILE, following the rotations that happen meanwhile.
namespace vesk_team {

struct SourceLine {
  std::uint64_t sequence = 0;
  std::string text;  // the line without its line feed
};

// Records the reader expected but found in no file: retention removed them first.
struct SourceGap {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

class RecordSource {
 public:
  // Reads the journal at `path` from the record after sequence `after`. `on_skip` receives one
  // line for each line that is not a journal record (it is passed over).
  RecordSource(std::string path, std::uint64_t after, std::function<void(const std::string&)> on_skip = {});

  // Appends to `out`, in order, the lines of the records after the last one handed out up to
  // sequence `up_to` (the last durable one: a line beyond it may yet be cut off, so it is left
  // for a later call), stopping once `out` holds `max_lines` lines or `max_bytes` bytes. Hands out
  // fewer when the rest is not readable yet. Fails when a file cannot be read.
  vesk_tui_core::Status read(std::uint64_t up_to, std::size_t max_lines, std::size_t max_bytes,
                             std::vector<SourceLine>& out);

  // The sequence of the last record handed out (or of the starting point).
  std::uint64_t position() const { return last_; }

  // The records the last read found missing before the ones it handed out, once.
  std::optional<SourceGap> take_gap() { return std::exchange(gap_, std::nullopt); }

 private:
  enum class Stop { Full, NotDurable, End };
  // Hands out the complete lines of the open file from `offset_` on.
  vesk_tui_core::Result<Stop> read_file(std::uint64_t up_to, std::size_t max_lines, std::size_t max_bytes,
                                        std::vector<SourceLine>& out, std::size_t& bytes);
  // Opens the file that holds the record after `last_`, or the oldest one after it.
  vesk_tui_core::Status locate();
  // True when the open file is no longer the journal's current one, so it gets no more records.
  bool rotated_away() const;

  std::string path_;
  std::uint64_t last_;
  std::function<void(const std::string&)> on_skip_;
  vesk_tui_core::platform::Fd fd_;
  std::string name_;  // the name fd_ was opened under, for messages
  std::uint64_t offset_ = 0;
  bool skipping_line_ = false;  // the bytes up to the next line feed belong to an overlong line
  std::string buffer_;
  std::optional<SourceGap> gap_;
};

}  // namespace vesk_team
