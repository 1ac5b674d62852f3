#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
// Why another user could plant files beside the journal at `path` although they cannot swap it:
// its folder is shared with the sticky bit (/tmp). Nothing when it is not, or cannot be looked at.
std::optional<std::string> journal_folder_shared(const std::string& path);
inline constexpr std::uint64_t DEFAULT_ROTATE_SIZE = 64ull << 20;
inline constexpr unsigned DEFAULT_KEEP = 8;

// When the journal file is closed and renamed to FILE.1 (older ones shifting to FILE.2, ...).
struct RotationPolicy {
  // A journal that has reached this many bytes is rotated before the next append; 0 never rotates.
  std::uint64_t rotate_size = DEFAULT_ROTATE_SIZE;
  // Rotated files kept; the oldest beyond are removed. At least 1.
  unsigned keep = DEFAULT_KEEP;
  // Rotated files last written this many days ago or earlier are removed, when set.
  std::optional<unsigned> keep_days;
};

// The points of an append and of a rotation at which a crash leaves a different journal behind.
// A rotation's group goes Shifted, Linked, Replaced, Written, Rotated, Synced: the renames are
// synced after the group's records, so that on most file systems one commit covers both.
enum class JournalStep {
  Written,   // a group of records written, not yet synced
  Synced,    // the group synced, not yet acknowledged
  Shifted,   // the rotated files renamed one number up
  Linked,    // the full journal also named FILE.1
  Replaced,  // the new, empty journal renamed into place, its directory not yet synced
  Rotated,   // the rotation is durable (and the group written after it synced)
};

// Which of the appends queued behind a sync the committing thread writes as its next group.
// Applied in one place, `Journal::take_group`; a new policy is a new name there.
enum class GroupPolicy {
  // All that queued: every client that waited through the last sync shares the next one.
  AllQueued,
};

struct JournalOptions {
  RotationPolicy rotation;
  // Called at each step by the committing thread (or, for a rotation's names made durable
  // early, the housekeeping one); tests end the process there to play a crash.
  std::function<void(JournalStep)> at_step;
  // Called with the sequence of the last record each time a group has become durable, by the
  // committing thread with the journal's lock held: it must return at once and call no Journal
  // member. A replicator copies only what this has announced, so it never copies a record that a
  // failed sync cuts off again.
  std::function<void(std::uint64_t)> on_durable;
  GroupPolicy group = GroupPolicy::AllQueued;
};

// The journal file: one compact JSON line per accepted event (`event`, `event_id`,
// `idempotency_key`, `recorded_at`, `request_id`, `sequence`), each made durable before its append
// returns. Safe for concurrent appends: those that arrive while a sync runs are written together
// and share the next sync (group commit). Lines written before `recorded_at` existed still load.
class Journal {
 public:
  // Opens or creates `path` (mode 0600), refuses an existing regular file that another user owns
  // or that group or others may write, a FIFO, a socket and a device another user owns (a
  // character device of root's or the user's, such as /dev/full, is written without a lock),
  // refuses a rotated file or FILE.next beside it that is not the user's own regular file, locks a regular file exclusively so that no second server
  // writes the same file, and loads the idempotency keys and the last sequence of the records it
  // holds and of the newest rotated file, so that sequences continue and a retry just after a
  // rotation is still recognised. Fails, changing nothing, when `path` is a symbolic link or when
  // a file does not read as a journal: a complete line that is not a journal record, or no
  // complete line at all in a file that is not empty. Only then is an unterminated last line that
  // starts as a record (a write cut short, never acknowledged) cut off. Finishes a rotation that a
  // crash interrupted and removes rotated files beyond the policy.
  static vesk_tui_core::Result<std::unique_ptr<Journal>> open(const std::string& path, JournalOptions options = {});
  // Waits for the housekeeping still running (files to prune, keys to free) and removes a next
  // file made ready for a rotation that did not come.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  using AppendResult = tl::expected<AppendOutcome, ResourceError>;
  // Called once with an append's result, with no lock of the journal held.
  using AppendDone = std::function<void(AppendResult)>;

  // Appends the event under the next sequence and makes it durable; a key seen before with the
  // same event replays the first outcome and writes nothing (a key still being written waits for
  // its outcome). Fails with "idempotency.conflict" for a known key with a different event. When
  // a regular file cannot be written or synced (a full disk, an I/O error), the group's records
  // are cut off again and each append fails with a retryable error, so the client tries again
  // once space returns; a device cannot be cut back and fails with "operation.failed". If even
  // the cut fails, every later append fails too, so no sequence is ever given twice.
  AppendResult append(const AppendRequest& request);
  // The same, without waiting: `done` gets the result, from this thread when the append is
  // answered at once (a replay, a conflict, a journal refusing appends for good), else from the
  // journal's committing thread once the record's group is durable or has failed. Never waits for
  // a sync, nor for another append of the same key. `request` must live until `done` is called.
  void append(const AppendRequest& request, AppendDone done);

  // Waits until nothing is queued or being written: every append handed in before the call (and
  // any handed in meanwhile) has been answered and its `done` has returned. Woken by the
  // committing thread; a stopping server calls it before it lets go of what those calls touch.
  void wait_until_answered();

  // Receives one line when appends start failing for a reason and one when they succeed again,
  // from the committing thread with no lock of the journal held, before the clients of the group
  // are told. Set before appends start.
  void on_notice(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }

  // Appends queued behind the group being written.
  std::size_t waiting() const;
  // Records loaded or appended so far.
  std::uint64_t records() const;
  // The sequence of the last durable record: the last loaded at open, then of each synced group.
  std::uint64_t last_sequence() const;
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

  using Keys = std::map<std::string, Committed, std::less<>>;

  // One append queued for a group.
  struct Waiting {
    const AppendRequest* request = nullptr;
    std::string event_text;
    vesk_tui_core::Sha256Digest digest{};
    std::string producer;
    AppendDone done;
    std::optional<AppendResult> result;
  };
  using Group = std::vector<std::unique_ptr<Waiting>>;
  // Lines for `notice_`, gathered under the lock and given after it is released.
  using Notices = std::vector<std::string>;

  // What writing a group came to.
  struct GroupWrite {
    vesk_tui_core::Status status;  // written and synced, the rotation's names too when asked
    std::size_t bytes = 0;
    bool names_synced = false;
  };

  Journal(std::string path, vesk_tui_core::platform::Fd fd, bool regular, JournalOptions options);
  // Reads the current file (cutting an unterminated tail) into by_key_.
  vesk_tui_core::Status load();
  // Reads the newest rotated file, if any, into previous_keys_.
  vesk_tui_core::Status load_previous();
  // Takes in the `number`th line of a file, a complete one.
  vesk_tui_core::Status load_record(std::string_view line, std::uint64_t number, Keys& keys);
  // The committed record of `key`, in this file or the one before it.
  const Committed* committed(std::string_view key) const;
  // Under the lock: queues `w`, or parks it behind an append of the same key still being written,
  // or sets its result at once (a replay, a conflict, a broken journal) and gives it back.
  std::unique_ptr<Waiting> admit(std::unique_ptr<Waiting> w);

  // The committing thread's loop: writes the queue group after group until the journal closes,
  // telling each group's clients (and giving its notices) with the lock released.
  void commit_groups();
  // Rotates if due, writes the next group and settles it; returns it with each result set.
  // Called with the lock held; returns with it held, having released it for the I/O.
  Group commit_queue(std::unique_lock<std::mutex>& lock, Notices& notices);
  // The next group, as `options_.group` takes it from the queue: the one place the policy is
  // applied. Under the lock.
  Group take_group();
  // Renames the full journal away before the next group, when the last one filled it; true when
  // it did. Called with the lock held, released for the renames.
  bool rotate_if_due(std::unique_lock<std::mutex>& lock, Notices& notices);
  // Renames the full journal away and puts an empty one in its place. True when the new file was
  // not prepared, so that its name must be synced before the group is acknowledged. Called by the
  // committing thread without `mutex_`.
  vesk_tui_core::Result<bool> rotate();
  // Writes the group's records, numbered from `first`, and syncs them, and the folder too when
  // `sync_names`. Without the lock.
  GroupWrite write_group(const Group& group, std::uint64_t first, bool sync_names);
  // Cuts the file back to `size` after a failed write, so that records never acknowledged do not
  // keep their sequences. False when they may stay. Without the lock.
  bool cut_back(std::uint64_t size);
  // Under the lock, once the group is written or has failed: each result, the keys committed, the
  // durable sequence announced, a failure or a recovery noticed, the next rotation planned.
  void settle_group(Group& group, std::uint64_t first, const GroupWrite& write, bool cut, Notices& notices);
  // Under the lock, after a group was written: asks for a rotation once the journal is full, and
  // for its next file to be made ready as it nears the size.
  void plan_rotation();
  // Under the lock, once a group's clients are told: wakes whoever waits for the journal to be
  // answered, and the housekeeper when the group left it work.
  void after_told();

  // Frees FILE.1, prunes (returning what `prune` does), and creates, locks and syncs FILE.next.
  // Called by the housekeeper with `names_mutex_` held; on a failure leaves `next_` empty for the
  // rotation to make its own.
  std::vector<vesk_tui_core::platform::Fd> prepare_next();
  // Removes the names of rotated files beyond the policy's count and age; returns those it could
  // open, for their blocks to be freed later. Called with `names_mutex_` held, or before the
  // housekeeper starts.
  std::vector<vesk_tui_core::platform::Fd> prune(bool keep_newest);
  // The housekeeper's loop: until the journal closes, does what the committing thread left for it.
  void keep_house();
  void step(JournalStep s) const {
    if (options_.at_step) options_.at_step(s);
  }
  void notice(const std::string& line) const {
    if (notice_) notice_(line);
  }

  // Lock order: `mutex_` and `names_mutex_` are never held together; a thread lets go of one
  // before it takes the other. Of the callbacks, only `options_.on_durable` runs under `mutex_`
  // (it takes the replicator's lock), and `options_.at_step` may run under `names_mutex_`; `done`
  // and `notice_` run with no lock of the journal held.

  // Fixed once open() returns.
  std::string path_;
  bool regular_;
  JournalOptions options_;
  std::size_t truncated_tail_ = 0;
  std::optional<unsigned> shared_mode_;
  std::function<void(const std::string&)> notice_;  // set before appends start

  // The committing thread's alone once it starts (open() fills them before).
  vesk_tui_core::platform::Fd fd_;  // swapped by `rotate` under `names_mutex_`
  std::uint64_t size_ = 0;

  mutable std::mutex mutex_;
  // Guarded by `mutex_`: the queue and what the committing thread shares with the appending ones.
  Group queue_;
  Group parked_;  // behind an append of the same key still being written
  std::condition_variable queued_;  // wakes the committing thread when it idles
  bool committer_idle_ = false;
  bool answering_ = false;  // a group is taken from the queue and its clients not all told
  std::condition_variable answered_;  // wakes wait_until_answered()
  bool appends_closed_ = false;  // the committing thread ends once the queue is empty
  std::set<std::string, std::less<>> in_flight_;  // keys queued or being written
  std::uint64_t last_sequence_ = 0;
  std::string broken_;  // why appends are refused for good, when non-empty
  Keys by_key_;
  Keys previous_keys_;  // the keys of the file rotated last
  // Guarded by `mutex_`, used by the committing thread only.
  bool rotate_due_ = false;
  std::string failing_;  // the last write failure, while appends keep failing
  bool names_unsynced_ = false;  // a rotation's names wait for a sync of the folder in a group
  bool prepare_asked_ = false;   // the next file was asked for, for the current file
  // Guarded by `mutex_`: work kept off the append path, for the housekeeper.
  std::condition_variable housework_;
  bool prepare_due_ = false;     // the journal nears the rotation size: make the next file ready
  std::uint64_t prepare_for_ = 0;  // ... for the file that `rotations_` counted then
  bool prune_due_ = false;       // a rotation left a file beyond the policy
  bool sync_names_due_ = false;  // a prepared rotation's names are not yet synced
  std::vector<Keys> retired_;    // keys two files old, to be freed
  bool stopping_ = false;
  std::atomic<bool> closing_{false};  // `stopping_` for the housekeeper's long steps, read unlocked

  // Guards the names of the rotated files and of FILE.next, so that a prune never removes a file
  // that a rotation is renaming.
  std::mutex names_mutex_;
  // Guarded by `names_mutex_`.
  vesk_tui_core::platform::Fd next_;  // FILE.next, created and locked ahead of the rotation
  // Rotations done; written by `rotate` only, so the committing thread may read it unlocked.
  std::uint64_t rotations_ = 0;

  // Started by open(), joined by the destructor.
  std::thread housekeeper_;
  std::thread committer_;
};

}  // namespace vesk_tui_server
