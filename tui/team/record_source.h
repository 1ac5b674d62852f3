#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tui-core/error.h"
#include "tui/server/journal_reader.h"

// The records of a journal that a server is writing, in sequence order from a point on: the
// server's JournalReader read by sequence, up to the last durable record.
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
  // Opens the journal, to begin in the file that holds the record after `last_`, or in the
  // oldest file when none does. Leaves reader_ empty when there is no journal yet.
  vesk_tui_core::Status locate();

  std::string path_;
  std::uint64_t last_;
  std::function<void(const std::string&)> on_skip_;
  std::optional<vesk_tui_server::JournalReader> reader_;
  std::optional<SourceGap> gap_;
};

}  // namespace vesk_team
