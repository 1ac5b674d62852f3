#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tui-core/error.h"
#include "tui-core/json/json.h"
#include "tui/server/request.h"

// The journal file's format, for its writer and every reader: one compact JSON object a line,
// members in key order (`event`, `event_id`, `idempotency_key`, `recorded_at`, `request_id`,
// `sequence`), each line ended by a line feed. Lines written before `recorded_at` existed lack it.
namespace vesk_tui_server {

// Every line the server writes starts so; a line cut short starts so too, unless it is shorter.
inline constexpr std::string_view RECORD_START = "{\"event\":";

// No line the server writes comes near this; a longer one means the file is something else.
inline constexpr std::size_t MAX_RECORD_LINE_BYTES = 2 * MAX_REQUEST_LINE_BYTES;

// True when `tail` (an unterminated last line) is the start of a record, or could become one.
bool starts_as_record(std::string_view tail);

// The event id the server gives the record of `sequence`: "event-12".
std::string event_id_for(std::uint64_t sequence);

// The line of one record, line feed included. `event_text` is the event's compact JSON and
// `recorded_at` the time as format_recorded_at wrote it.
std::string record_line(std::string_view event_text, std::string_view idempotency_key, std::string_view request_id,
                        std::uint64_t sequence, std::string_view recorded_at);

// One line read back. The three server members are empty in a line that lacks them (another
// writer's); require_server_members says whether they were all there.
struct JournalRecord {
  vesk_tui_core::JsonDocument document;  // the whole line
  std::uint64_t sequence = 0;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> event_id;
  std::optional<std::string> request_id;
  std::string recorded_at;                     // empty in older lines
  std::optional<std::int64_t> recorded_at_ms;  // the same instant, ms since the Unix epoch

  // The event object (read_record made sure there is one).
  const vesk_tui_core::Json& event() const;
};

// The first word of every error read_record returns: "not JSON: <parse error>", or "not a journal
// record: <what is missing or wrong>".
inline constexpr std::string_view NOT_JSON = "not JSON";
inline constexpr std::string_view NOT_A_RECORD = "not a journal record";

// Reads one line (without its line feed): a JSON object with a decimal string `sequence` (no
// leading zero), an object `event` and, when present, a `recorded_at` string in RFC 3339. Fails
// with NOT_JSON or NOT_A_RECORD around the reason.
vesk_tui_core::Result<JournalRecord> read_record(std::string_view line);

// Fails with NOT_A_RECORD when the record lacks a string `idempotency_key`, `event_id` or
// `request_id`, which every line the server writes carries.
vesk_tui_core::Status require_server_members(const JournalRecord& record);

// Turns the bytes of a growing file, read in any pieces, into its complete lines. A last line
// still without its line feed (a write in progress) is held back until its line feed comes.
class LineSplitter {
 public:
  // Takes a line without its line feed and its number in the file, counted from 1.
  using OnLine = std::function<vesk_tui_core::Status(std::string_view line, std::uint64_t number)>;
  // Takes the number of a line skipped for its length, once its line feed has come.
  using OnLongLine = std::function<void(std::uint64_t number)>;

  // What a line longer than the limit does: fail the splitter (a writer's own file, which such a
  // line shows to be something else), or be skipped, keeping none of its bytes (a reader's).
  enum class LongLines { Fail, Skip };

  // A splitter that fails once the held-back line grows past `max_line_bytes`, or with
  // LongLines::Skip skips every line longer than that and never holds more of one.
  explicit LineSplitter(std::size_t max_line_bytes = SIZE_MAX, LongLines long_lines = LongLines::Fail)
      : max_line_bytes_(max_line_bytes), long_lines_(long_lines) {}

  // Hands every line `bytes` completes to `on_line`, in order, and the number of each skipped one
  // to `on_long_line`. Fails with the first failure of `on_line` (the lines after it are not
  // handed out, and lines() and taken() still end before the refused one), or, with
  // LongLines::Fail, with "line N is longer than any journal record" when the held-back line
  // passes the limit.
  vesk_tui_core::Status take(std::string_view bytes, const OnLine& on_line, const OnLongLine& on_long_line = {});

  // Reads `fd` from `offset` to its end (or, on a descriptor with nothing to read now, until then),
  // advancing `offset` by what it read, and takes the bytes in as take() does. A read that fails
  // fails with the system's error (its os_error set).
  vesk_tui_core::Status take_from(int fd, std::uint64_t& offset, const OnLine& on_line,
                                  const OnLongLine& on_long_line = {});

  // The held-back last line, without a line feed so far.
  const std::string& partial() const { return partial_; }
  // Complete lines handed out (or skipped) so far.
  std::uint64_t lines() const { return lines_; }
  // Bytes of those lines, line feeds included: where the line being handed out, or the one held
  // back, begins, counted from the first byte taken. A reader that stops at a line resumes there.
  std::uint64_t taken() const { return taken_; }
  // Forgets the held-back line (it was cut off the file).
  void drop_partial() {
    partial_.clear();
    held_ = 0;
    skipping_ = false;
  }
  // Starts over, as at the start of a file.
  void restart() {
    drop_partial();
    lines_ = 0;
    taken_ = 0;
  }

 private:
  std::size_t max_line_bytes_;
  LongLines long_lines_;
  bool skipping_ = false;  // the held-back line passed the limit; its bytes are not kept
  std::uint64_t lines_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t held_ = 0;  // bytes of the line not complete yet, kept in partial_ or skipped
  std::string partial_;
};

}  // namespace vesk_tui_server
