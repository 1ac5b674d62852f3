#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "tui-core/digest.h"
#include "tui-core/error.h"
#include "tui-core/platform/fd.h"
#include "tui/server/request.h"

namespace vesk_tui_server {

// Every acknowledgement carries this generation: the journal is never compacted or reset, so
// a revision (the sequence of the last record) keeps its meaning for the file's whole life.
inline constexpr std::string_view JOURNAL_GENERATION = "local-1";

// What an append committed, or what it had already committed for the same idempotency key.
struct AppendOutcome {
  std::uint64_t sequence = 0;
  std::string event_id;
  std::string producer_id;
  bool replayed = false;
};

// The result of session.journal.append: MutationResult of JournalAppendResult.
JsonDocument append_result(const AppendOutcome& outcome);

// Why another user could swap the journal at `path` for a file of theirs: its folder is not the
// user's alone (platform::others_may_change). Nothing when it is, or cannot be looked at.
std::optional<std::string> journal_folder_exposure(const std::string& path);

// The journal file: one compact JSON line per accepted event (`event`, `event_id`,
// `idempotency_key`, `recorded_at`, `request_id`, `sequence`), each made durable before its append
// returns. Safe for concurrent appends. Lines written before `recorded_at` existed still load.
class Journal {
 public:
  // Opens or creates `path` (mode 0600), refuses an existing regular file that another user owns
  // or that group or others may write, locks a regular file exclusively so that no second server
  // writes the same file, and loads the idempotency keys and the last sequence of the records it
  // holds. Fails, changing nothing, when `path` is a symbolic link or when the file does not read
  // as a journal: a complete line that is not a journal record, or no complete line at all in a
  // file that is not empty. Only then is an unterminated last line that starts as a record (a
  // write cut short, never acknowledged) cut off.
  static vesk_tui_core::Result<std::unique_ptr<Journal>> open(const std::string& path);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends the event under the next sequence and makes it durable; a key seen before with the
  // same event replays the first outcome and writes nothing. Fails with "idempotency.conflict"
  // for a known key with a different event, and with "operation.failed" when the file cannot be
  // written or synced (the record is then rolled back; if even that fails, every later append
  // fails too, so no sequence is ever given twice).
  tl::expected<AppendOutcome, ResourceError> append(const AppendRequest& request);

  // Records loaded or appended so far.
  std::uint64_t records() const;
  // Lines cut off when the journal was opened (0 or 1).
  std::size_t truncated_tail_lines() const { return truncated_tail_; }
  // The permission bits of a journal that existed before this open and that group or others may
  // read; nothing otherwise. Its mode is the owner's to change, so it is only reported.
  std::optional<unsigned> shared_mode() const { return shared_mode_; }

 private:
  struct Committed {
    std::uint64_t sequence;
    std::string producer_id;
    vesk_tui_core::Sha256Digest event_digest;
  };

  Journal(std::string path, vesk_tui_core::platform::Fd fd, bool regular);
  vesk_tui_core::Status load();
  // Takes in the `number`th line of the file, a complete one.
  vesk_tui_core::Status load_record(std::string_view line, std::uint64_t number);

  std::string path_;
  vesk_tui_core::platform::Fd fd_;
  bool regular_;
  std::uint64_t size_ = 0;
  std::size_t truncated_tail_ = 0;
  std::optional<unsigned> shared_mode_;
  mutable std::mutex mutex_;
  std::uint64_t last_sequence_ = 0;
  std::string broken_;  // why appends are refused for good, when non-empty
  std::map<std::string, Committed, std::less<>> by_key_;
};

}  // namespace vesk_tui_server
