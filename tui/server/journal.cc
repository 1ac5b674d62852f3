#include "tui/server/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <system_error>
#include <thread>

#include "tui-core/json/json_writer.h"
#include "tui/server/journal_files.h"
#include "tui/server/journal_record.h"
#include "tui-core/platform/file_identity.h"
#include "tui-core/platform/write_access.h"
#include "tui/server/recorded_at.h"

namespace vesk_tui_server {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;
using vesk_tui_core::platform::Fd;
using vesk_tui_core::platform::same_file;
using vesk_tui_core::platform::write_all;

namespace {

std::string producer_of(const Json& event) {
  return std::string(vesk_tui_core::json_string_at(event, {"producer_id"}).value_or(""));
}

ResourceError idempotency_conflict(const std::string& key) {
  return ResourceError::make("idempotency.conflict",
                             "idempotency key " + key + " was already used for a different event",
                             string_details({{"committed_operation", APPEND_OPERATION}, {"idempotency_key", key}}),
                             false);
}

// A new file's directory entry is only durable once the directory itself is synced.
Status sync_parent_directory(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string parent = folder.empty() ? std::string(".") : folder.string();
  const Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid() || ::fsync(dir.get()) != 0) return fail(Error("sync folder " + parent, Error::from_errno(errno)));
  return {};
}

// Frees the name FILE.1: the rotated files numbered from 1 without a gap move one number up, the
// highest first. What moves beyond the count kept is left to the prune.
Status shift_rotated(const std::string& path) {
  const std::vector<unsigned> numbers = rotated_journal_numbers(path);
  unsigned run = 0;
  while (run < numbers.size() && numbers[run] == run + 1) ++run;
  for (unsigned n = run; n >= 1; --n) {
    const std::string from = rotated_journal_path(path, n);
    if (::rename(from.c_str(), rotated_journal_path(path, n + 1).c_str()) != 0)
      return fail(Error("shift " + from, Error::from_errno(errno)));
  }
  return {};
}

// FILE.next: the empty journal that a rotation renames into place, created and locked beforehand.
Result<Fd> create_next(const std::string& next) {
  ::unlink(next.c_str());
  Fd fresh(::open(next.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fresh.valid()) {
    const int error = errno;
    struct stat st {};
    // Left there although unlinked: another user's, in a sticky folder.
    if (error == EEXIST && ::lstat(next.c_str(), &st) == 0 && st.st_uid != ::geteuid())
      return fail(Error("create " + next, Error("another user's file is in its place; move it away, the journal "
                                                "grows past its rotation size until then")));
    return fail(Error("create " + next, Error::from_errno(error)));
  }
  if (::flock(fresh.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::unlink(next.c_str());
    return fail(Error("lock " + next, Error::from_errno(error)));
  }
  return fresh;
}

}  // namespace

JsonDocument append_result(const AppendOutcome& outcome) {
  JsonDocument document;
  vesk_tui_core::JsonArena& arena = document.arena();
  const Json sequence = arena.string(std::to_string(outcome.sequence));
  Json value = arena.object();
  value.set(arena, "event_id", arena.string(outcome.event_id));
  value.set(arena, "producer_id", arena.string(outcome.producer_id));
  value.set(arena, "sequence", sequence);
  Json& result = document.root() = arena.object();
  result.set(arena, "value", value);
  result.set(arena, "generation", Json::literal(JOURNAL_GENERATION));
  result.set(arena, "revision", sequence);
  result.set(arena, "replayed", Json::boolean(outcome.replayed));
  return document;
}

Journal::Journal(std::string path, Fd fd, bool regular, JournalOptions options)
    : path_(std::move(path)), regular_(regular), options_(std::move(options)), fd_(std::move(fd)) {}

std::optional<std::string> journal_folder_exposure(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  struct stat st {};
  if (::stat(parent.empty() ? "." : parent.c_str(), &st) != 0) return std::nullopt;
  auto reason = vesk_tui_core::platform::others_may_change(st, ::geteuid());
  if (!reason) return std::nullopt;
  return "the journal's folder " + (parent.empty() ? std::string(".") : parent) + " " + *reason +
         ", who could put another file in the journal's place";
}

std::optional<std::string> journal_folder_shared(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  struct stat st {};
  if (::stat(parent.empty() ? "." : parent.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
    return std::nullopt;
  return "the journal's folder " + (parent.empty() ? std::string(".") : parent) +
         " may be written by others (sticky), who could put files of theirs where the journal's rotated "
         "files go; the server refuses to start while one is there";
}

namespace {

// Opens the file at `path` for appends, creating it when missing (`created` says so).
Result<Fd> open_for_appends(const std::string& path, bool& created) {
  created = true;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared right after. O_NOFOLLOW: a link
  // planted at the path must not aim the appends (or the cut of a last line) at another file.
  Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600));
  if (!fd.valid() && errno == EEXIST) {
    created = false;
    fd.reset(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  }
  if (!fd.valid() && errno == ELOOP) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return fail("is a symbolic link; name the journal by its real path");
  }
  if (!fd.valid()) return fail(Error::from_errno(errno));
  ::fcntl(fd.get(), F_SETFL, O_APPEND);
  return fd;
}


// Why the file open at the journal's path must not be the journal, whatever its type: a journal
// someone else could write hands them every record and lets them plant their own, and a FIFO or a
// socket hands every record to whoever holds its other end. A character device the system or the
// user owns (/dev/full, /dev/null) holds nothing to read back.
std::optional<std::string> not_a_journal(const struct stat& st, bool created) {
  const uid_t me = ::geteuid();
  if (S_ISFIFO(st.st_mode))
    return "it is a FIFO, whose other end would receive every record; name a regular file of your own";
  if (S_ISSOCK(st.st_mode))
    return "it is a socket, whose other end would receive every record; name a regular file of your own";
  if (S_ISCHR(st.st_mode)) {
    if (st.st_uid == 0 || st.st_uid == me) return std::nullopt;
    return "it belongs to another user, who could read and forge its records; name a journal of your own";
  }
  if (!S_ISREG(st.st_mode)) return "it is not a regular file; name a regular file of your own";
  if (created) return std::nullopt;
  if (auto reason = vesk_tui_core::platform::others_may_change(st, me))
    return "it " + *reason + ", who could read and forge its records; name a journal of your own";
  return std::nullopt;
}

void release_gradually(std::vector<Fd> files, const std::atomic<bool>& stopping) {
  // A file system mounted with `discard` trims a file's blocks in the commit that frees them, and
  // every sync waits for that commit: a whole rotated file's worth took tens of milliseconds. In
  // steps, each with a sync of its own, an append that shares one waits for little more.
  constexpr off_t STEP = 256 << 10;
  for (const Fd& fd : files) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A server that is stopping closes them at once.
    for (off_t size = st.st_size; size > 0 && !stopping;) {
      size = size > STEP ? size - STEP : 0;
      if (::ftruncate(fd.get(), size) != 0 || ::fdatasync(fd.get()) != 0) break;
    }
  }
}

// Freeing a full file's keys at once took milliseconds of the allocator and of a core that the
// appends right after a rotation were waiting for; a little at a time, they do not notice.
template <typename Keys>
void free_gradually(Keys& keys, const std::atomic<bool>& stopping) {
  while (!keys.empty() && !stopping) {
    auto end = keys.begin();
    std::advance(end, std::min<std::size_t>(keys.size(), 1024));
    keys.erase(keys.begin(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  keys.clear();
}

// The files beside the journal that the server reads, renames or removes. One that another user
// planted (in a shared folder) could forge the records a retry is answered from, or stop every
// rotation: refused before anything is touched.
Status check_siblings(const std::string& path) {
  std::vector<std::string> siblings;
  for (unsigned n : rotated_journal_numbers(path)) siblings.push_back(rotated_journal_path(path, n));
  siblings.push_back(path + ".next");
  for (const std::string& file : siblings) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) continue;
    std::optional<std::string> reason;
    if (S_ISLNK(st.st_mode))
      reason = "is a symbolic link";
    else if (!S_ISREG(st.st_mode))
      reason = "is not a regular file";
    else
      reason = vesk_tui_core::platform::others_may_change(st, ::geteuid());
    if (reason)
      return fail(Error(file, Error("it " + *reason + ", who could forge records or stop the rotation; move it "
                                                      "away, or keep the journal in a folder of your own")));
  }
  return {};
}

// Whether `path` is a file of the user's own that holds at least one complete line.
bool holds_a_line(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (vesk_tui_core::platform::others_may_change(st, ::geteuid())) return false;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
    if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) return true;
  }
  return false;
}

// A rotation renames a FILE.next whose name was synced beforehand, writes the group to it and
// acknowledges it after the data sync alone; the folder is synced after. A power loss in between
// can leave the old names with the new records in FILE.next: the rotation is then finished (true),
// since those records may have been acknowledged. A crash before anything was written to it
// undoes the rotation instead (false): the full journal loses its second name FILE.1.
Result<bool> finish_interrupted_rotation(const std::string& path, const struct stat& journal) {
  const std::string first = rotated_journal_path(path, 1), next = path + ".next";
  struct stat st {};
  const bool linked = ::lstat(first.c_str(), &st) == 0 && same_file(st, journal);
  if (!holds_a_line(next)) {
    if (linked) ::unlink(first.c_str());
    ::unlink(next.c_str());
    return false;
  }
  auto context = [&](Error cause) { return fail(Error("finish the rotation to " + next, std::move(cause))); };
  if (!linked) {
    if (auto shifted = shift_rotated(path); !shifted) return context(shifted.error());
    if (::link(path.c_str(), first.c_str()) != 0) return context(Error("link " + first, Error::from_errno(errno)));
  }
  if (::rename(next.c_str(), path.c_str()) != 0) return context(Error("rename", Error::from_errno(errno)));
  if (auto synced = sync_parent_directory(path); !synced) return context(synced.error());
  return true;
}

}  // namespace

Result<std::unique_ptr<Journal>> Journal::open(const std::string& path, JournalOptions options) {
  auto context = [&](Error cause) { return fail(Error("open journal " + path, std::move(cause))); };
  if (options.rotation.keep == 0) return context(Error("at least one rotated file must be kept"));
  bool created = false;
  Result<Fd> fd;
  struct stat st {};
  if (auto planted = check_siblings(path); !planted) return context(planted.error());
  // Twice when a rotation is finished: the journal is then another file.
  for (bool finished = false;;) {
    fd = open_for_appends(path, created);
    if (!fd) return context(fd.error());
    if (::fstat(fd->get(), &st) != 0) return context(Error::from_errno(errno));
    if (auto refused = not_a_journal(st, created)) return context(Error(*refused));
    if (!S_ISREG(st.st_mode)) break;
    // Only a regular file is a journal two servers could corrupt; a device lock would be system-wide.
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return context(Error("another server holds this journal"));
      return context(Error::from_errno(errno));
    }
    if (created || finished) break;
    auto rotation = finish_interrupted_rotation(path, st);
    if (!rotation) return context(rotation.error());
    if (!*rotation) break;
    finished = true;
  }
  std::unique_ptr<Journal> journal(new Journal(path, std::move(*fd), S_ISREG(st.st_mode), std::move(options)));
  if (!created && journal->regular_ && (st.st_mode & 077) != 0) journal->shared_mode_ = st.st_mode & 07777;
  if (created) {
    (void)sync_parent_directory(path);
    ::unlink((path + ".next").c_str());
  }
  if (journal->regular_) {
    if (auto loaded = journal->load_previous(); !loaded) return context(loaded.error());
    if (auto loaded = journal->load(); !loaded) return context(loaded.error());
    // While the journal holds no record, the newest rotated file carries the sequence on.
    journal->prune(journal->by_key_.empty());
  }
  try {
    journal->committer_ = std::thread([j = journal.get()] { j->commit_groups(); });
    if (journal->regular_ && journal->options_.rotation.rotate_size != 0)
      journal->housekeeper_ = std::thread([j = journal.get()] { j->keep_house(); });
  } catch (const std::system_error& e) {
    return context(Error("start its threads: " + std::string(e.what())));
  }
  return journal;
}

Journal::~Journal() {
  // Appends already made are written first: the committing thread may still give housework.
  {
    std::lock_guard lock(mutex_);
    appends_closed_ = true;
  }
  queued_.notify_all();
  if (committer_.joinable()) committer_.join();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  closing_ = true;
  housework_.notify_all();
  if (housekeeper_.joinable()) housekeeper_.join();
  std::lock_guard names(names_mutex_);
  if (next_.valid()) ::unlink((path_ + ".next").c_str());
}

void Journal::keep_house() {
  std::unique_lock lock(mutex_);
  for (;;) {
    housework_.wait(lock, [&] { return stopping_ || sync_names_due_ || prepare_due_ || prune_due_ || !retired_.empty(); });
    // Work already asked for is done even when closing: a closed journal keeps no file too many.
    const bool sync_names = std::exchange(sync_names_due_, false);
    const bool prune = std::exchange(prune_due_, false);
    const bool prepare = std::exchange(prepare_due_, false) && !stopping_;
    const std::uint64_t prepare_for = prepare_for_;
    std::vector<Keys> retired;
    retired.swap(retired_);
    if (!sync_names && !prune && !prepare && retired.empty()) return;
    lock.unlock();
    std::vector<Fd> removed;
    {
      std::lock_guard names(names_mutex_);
      // Only shortens the time a power loss would leave the rotation to be finished at the next open.
      if (sync_names && sync_parent_directory(path_)) step(JournalStep::Rotated);
      if (prune) removed = this->prune(false);
      // Not for a file rotated since it was asked for.
      if (prepare && prepare_for == rotations_ && !next_.valid()) {
        for (Fd& fd : prepare_next()) removed.push_back(std::move(fd));
      }
    }
    release_gradually(std::move(removed), closing_);
    for (Keys& keys : retired) free_gradually(keys, closing_);
    lock.lock();
  }
}

Status Journal::load_record(std::string_view line, std::uint64_t number, Keys& keys) {
  auto where = [&](const Error& fault) {
    // "line 3 is not a journal record: no event object", or "...: not JSON: parse error at byte 0: ..."
    const Error& why = fault.message() == NOT_A_RECORD && fault.cause() != nullptr ? *fault.cause() : fault;
    return fail(Error("line " + std::to_string(number) + " is " + std::string(NOT_A_RECORD), why));
  };
  auto record = read_record(line);
  if (!record) return where(record.error());
  if (record->sequence <= last_sequence_) return where(Error("sequence not above the one before"));
  if (auto complete = require_server_members(*record); !complete) return where(complete.error());
  const Json& event = record->event();
  last_sequence_ = record->sequence;
  keys[std::move(*record->idempotency_key)] =
      Committed{record->sequence, producer_of(event), vesk_tui_core::sha256(vesk_tui_core::to_compact(event))};
  return {};
}

Status Journal::load_previous() {
  const std::vector<unsigned> numbers = rotated_journal_numbers(path_);
  if (numbers.empty()) return {};
  const std::string previous = rotated_journal_path(path_, numbers.front());
  const Fd fd(::open(previous.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return fail(Error(previous, Error::from_errno(errno)));
  // Its keys decide what a retry is answered, so it must be as much the user's own as the journal.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error(previous, Error::from_errno(errno)));
  if (auto reason = vesk_tui_core::platform::others_may_change(st, ::geteuid()))
    return fail(Error(previous, Error("it " + *reason + ", who could forge its records")));
  LineSplitter lines(MAX_RECORD_LINE_BYTES);
  std::uint64_t offset = 0;
  Status read = lines.take_from(fd.get(), offset, [&](std::string_view line, std::uint64_t number) {
    return load_record(line, number, previous_keys_);
  });
  if (!read) return fail(Error(previous, read.error()));
  return {};
}

Status Journal::load() {
  LineSplitter lines(MAX_RECORD_LINE_BYTES);
  std::uint64_t offset = 0;
  Status read = lines.take_from(fd_.get(), offset, [&](std::string_view line, std::uint64_t number) {
    return load_record(line, number, by_key_);
  });
  if (!read && read.error().os_error() != 0) return fail(Error("read", read.error()));
  if (!read) return read;
  size_ = offset;
  const std::string& pending = lines.partial();
  if (pending.empty()) return {};
  // Cutting is only for a journal: a file of other content is refused and left as it is.
  if (lines.lines() == 0) return fail("holds no complete line, so it does not read as a journal");
  if (!starts_as_record(pending)) return fail("its unterminated last line does not start as a journal record");
  // Records are synced before they are acknowledged, so an unterminated tail never was.
  size_ = offset - pending.size();
  if (::ftruncate(fd_.get(), static_cast<off_t>(size_)) != 0 || ::fsync(fd_.get()) != 0)
    return fail(Error("cut off the unterminated last line", Error::from_errno(errno)));
  truncated_tail_ = 1;
  return {};
}

std::uint64_t Journal::records() const {
  std::lock_guard lock(mutex_);
  return by_key_.size();
}

std::uint64_t Journal::last_sequence() const {
  std::lock_guard lock(mutex_);
  return last_sequence_;
}

std::size_t Journal::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

const Journal::Committed* Journal::committed(std::string_view key) const {
  if (auto it = by_key_.find(key); it != by_key_.end()) return &it->second;
  if (auto it = previous_keys_.find(key); it != previous_keys_.end()) return &it->second;
  return nullptr;
}

Journal::AppendResult Journal::append(const AppendRequest& request) {
  std::mutex mutex;
  std::condition_variable told;
  std::optional<AppendResult> result;
  append(request, [&](AppendResult r) {
    // Told with the lock held, so that this frame outlives the call.
    std::lock_guard lock(mutex);
    result = std::move(r);
    told.notify_one();
  });
  std::unique_lock lock(mutex);
  told.wait(lock, [&] { return result.has_value(); });
  return std::move(*result);
}

void Journal::append(const AppendRequest& request, AppendDone done) {
  auto me = std::make_unique<Waiting>();
  me->request = &request;
  me->event_text = vesk_tui_core::to_compact(request.event.root());
  me->digest = vesk_tui_core::sha256(me->event_text);
  me->producer = producer_of(request.event.root());
  me->done = std::move(done);

  std::unique_lock lock(mutex_);
  auto answered = admit(std::move(me));
  const bool wake = !queue_.empty() && committer_idle_;
  lock.unlock();
  if (answered) answered->done(std::move(*answered->result));
  if (wake) queued_.notify_one();
}

std::unique_ptr<Journal::Waiting> Journal::admit(std::unique_ptr<Waiting> w) {
  const std::string& key = w->request->idempotency_key;
  if (const Committed* known = committed(key)) {
    if (known->event_digest != w->digest)
      w->result = tl::unexpected(idempotency_conflict(key));
    else
      w->result = AppendOutcome{known->sequence, event_id_for(known->sequence), known->producer_id, true};
    return w;
  }
  // A key still being written may yet commit: its outcome decides between a replay and a write.
  if (in_flight_.count(key) != 0) {
    parked_.push_back(std::move(w));
    return nullptr;
  }
  if (!broken_.empty()) {
    w->result = tl::unexpected(operation_failed(broken_));
    return w;
  }
  in_flight_.insert(key);
  queue_.push_back(std::move(w));
  return nullptr;
}

void Journal::wait_until_answered() {
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return queue_.empty() && parked_.empty() && !answering_; });
}

void Journal::commit_groups() {
  std::unique_lock lock(mutex_);
  for (;;) {
    committer_idle_ = true;
    queued_.wait(lock, [&] { return appends_closed_ || !queue_.empty(); });
    committer_idle_ = false;
    if (queue_.empty()) return;  // closed, and nothing left: parked appends wait on a queued key
    answering_ = true;
    Notices notices;
    Group told = commit_queue(lock, notices);
    Group parked;
    parked.swap(parked_);
    for (auto& w : parked)
      if (auto answered = admit(std::move(w))) told.push_back(std::move(answered));
    lock.unlock();
    // Outside the lock, so that appends queue meanwhile for the next group and no printer or
    // client holds the journal up. The notices first: a client told of a failure may look for why.
    for (const std::string& line : notices) notice(line);
    for (const auto& w : told) w->done(std::move(*w->result));
    told.clear();
    lock.lock();
    after_told();
  }
}

void Journal::after_told() {
  answering_ = false;
  if (queue_.empty()) answered_.notify_all();
  // Only now: a rotation's housework, started at once, took a core from the clients told.
  if (prune_due_ || prepare_due_) housework_.notify_one();
}

Journal::Group Journal::commit_queue(std::unique_lock<std::mutex>& lock, Notices& notices) {
  const bool rotated = rotate_if_due(lock, notices);
  Group group = take_group();
  const std::uint64_t first = last_sequence_ + 1;
  const std::uint64_t size_before = size_;
  const bool sync_names = names_unsynced_;
  lock.unlock();
  const GroupWrite write = write_group(group, first, sync_names);
  const bool cut = write.status || cut_back(size_before);
  lock.lock();
  settle_group(group, first, write, cut, notices);
  // The file the rotation shifted beyond the count goes once the group is out of its way.
  if (rotated) prune_due_ = true;
  return group;
}

Journal::Group Journal::take_group() {
  Group group;
  switch (options_.group) {
    case GroupPolicy::AllQueued:
      group.swap(queue_);
      break;
  }
  return group;
}

bool Journal::rotate_if_due(std::unique_lock<std::mutex>& lock, Notices& notices) {
  if (!rotate_due_) return false;
  rotate_due_ = false;
  lock.unlock();
  Result<bool> rotated = rotate();
  lock.lock();
  if (!rotated) {
    // The full journal keeps growing; the next group tries again.
    notices.push_back("could not rotate journal " + path_ + ": " + rotated.error().chain());
    return false;
  }
  // Freeing a full file's keys takes longer than a sync: the housekeeper does it.
  retired_.push_back(std::move(previous_keys_));
  previous_keys_ = std::move(by_key_);
  by_key_.clear();
  size_ = 0;
  prepare_asked_ = false;
  // A FILE.next made on the spot has no durable name yet: the group syncs the folder too.
  (*rotated ? names_unsynced_ : sync_names_due_) = true;
  return true;
}

Journal::GroupWrite Journal::write_group(const Group& group, std::uint64_t first, bool sync_names) {
  // Only the committing thread numbers, writes or cuts, so the file and the sequences
  // move together, and times never run backwards against sequences (barring clock steps).
  const std::string now = format_recorded_at(std::chrono::system_clock::now());
  std::string bytes;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const AppendRequest& request = *group[i]->request;
    bytes += record_line(group[i]->event_text, request.idempotency_key, request.id, first + i, now);
  }
  GroupWrite write;
  write.bytes = bytes.size();
  write.status = write_all(fd_.get(), bytes);
  if (write.status) step(JournalStep::Written);
  // Only a regular file promises durability; a device such as /dev/full has nothing to sync.
  if (write.status && regular_ && ::fdatasync(fd_.get()) != 0)
    write.status = fail(Error("sync", Error::from_errno(errno)));
  // After the records: the file system has then mostly committed the renames along with them, so
  // the rotation adds little more than its own sync to its group. The group is acknowledged only
  // once both are durable; if the names are not, the next group syncs them again.
  if (sync_names) {
    Status synced = sync_parent_directory(path_);
    write.names_synced = synced.has_value();
    if (write.names_synced) step(JournalStep::Rotated);
    if (write.status && !synced) write.status = fail(synced.error());
  }
  if (write.status) step(JournalStep::Synced);
  return write;
}

bool Journal::cut_back(std::uint64_t size) {
  // A device keeps nothing to cut: what it took is gone either way.
  if (!regular_) return true;
  return ::ftruncate(fd_.get(), static_cast<off_t>(size)) == 0 && ::fsync(fd_.get()) == 0;
}

void Journal::settle_group(Group& group, std::uint64_t first, const GroupWrite& write, bool cut, Notices& notices) {
  if (write.names_synced) names_unsynced_ = false;
  if (write.status) {
    size_ += write.bytes;
    last_sequence_ += group.size();
    if (options_.on_durable) options_.on_durable(last_sequence_);
    for (std::size_t i = 0; i < group.size(); ++i) {
      Waiting& w = *group[i];
      by_key_[w.request->idempotency_key] = Committed{first + i, w.producer, w.digest};
      w.result = AppendOutcome{first + i, event_id_for(first + i), w.producer, false};
    }
    if (!failing_.empty()) notices.push_back("journal " + path_ + " is written again");
    failing_.clear();
    plan_rotation();
  } else {
    const std::string reason = "write " + path_ + ": " + write.status.error().chain();
    if (!cut) broken_ = reason + " (and the partial records could not be removed; restart the server)";
    // A regular file was cut back, so trying again cannot double a record; a device was not.
    const bool retry = regular_ && broken_.empty();
    for (const auto& w : group) w->result = tl::unexpected(retry ? journal_unavailable(reason) : operation_failed(reason));
    if (failing_ != reason)
      notices.push_back(retry ? "cannot write journal (" + reason +
                                    "); appends get a retryable error until it can be written"
                              : "cannot write journal (" + reason + ")");
    failing_ = reason;
  }
  for (const auto& w : group) in_flight_.erase(w->request->idempotency_key);
}

void Journal::plan_rotation() {
  const std::uint64_t rotate_size = options_.rotation.rotate_size;
  if (!regular_ || rotate_size == 0) return;
  if (size_ >= rotate_size) rotate_due_ = true;
  if (!prepare_asked_ && size_ >= rotate_size - rotate_size / 8) {
    prepare_asked_ = true;
    prepare_due_ = true;
    prepare_for_ = rotations_;
  }
}

std::vector<Fd> Journal::prepare_next() {
  const std::string next = path_ + ".next";
  if (!shift_rotated(path_)) return {};
  std::vector<Fd> removed = prune(false);
  auto fresh = create_next(next);
  if (!fresh) return removed;
  // The shifted names and FILE.next durable now, so that the rotation's group need not sync them.
  if (!sync_parent_directory(path_)) {
    ::unlink(next.c_str());
    return removed;
  }
  next_ = std::move(*fresh);
  return removed;
}

Result<bool> Journal::rotate() {
  const std::string next = path_ + ".next";
  std::lock_guard names(names_mutex_);
  // Ready when the housekeeper prepared it as the journal neared the size; made here otherwise.
  Fd fresh = std::move(next_);
  const bool prepared = fresh.valid();
  if (!prepared) {
    // Freeing a full file's blocks (the one shifted beyond the count) is left to the prune: on the
    // append path it would lengthen the commit that makes the rotation durable.
    if (auto shifted = shift_rotated(path_); !shifted) return fail(shifted.error());
    auto made = create_next(next);
    if (!made) return fail(made.error());
    fresh = std::move(*made);
  }
  auto undo = [&](Error cause) {
    ::unlink(next.c_str());
    return fail(std::move(cause));
  };
  step(JournalStep::Shifted);
  // A second name first, then the new file over the old name: a reader always finds a journal.
  const std::string first = rotated_journal_path(path_, 1);
  if (::link(path_.c_str(), first.c_str()) != 0) return undo(Error("link " + first, Error::from_errno(errno)));
  step(JournalStep::Linked);
  if (::rename(next.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(first.c_str());
    return undo(Error("rename " + next, Error::from_errno(error)));
  }
  step(JournalStep::Replaced);
  fd_ = std::move(fresh);
  ++rotations_;
  return !prepared;
}

std::vector<Fd> Journal::prune(bool keep_newest) {
  std::vector<Fd> removed;
  const std::vector<unsigned> numbers = rotated_journal_numbers(path_);
  const auto now = std::chrono::system_clock::now();
  for (unsigned n : numbers) {
    const std::string file = rotated_journal_path(path_, n);
    bool drop = n > options_.rotation.keep;
    if (!drop && options_.rotation.keep_days && !(keep_newest && n == numbers.front())) {
      struct stat st {};
      const auto age = std::chrono::hours(24) * *options_.rotation.keep_days;
      drop = ::lstat(file.c_str(), &st) == 0 &&
             std::chrono::system_clock::from_time_t(st.st_mtime) <= now - age;
    }
    if (!drop) continue;
    Fd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (::unlink(file.c_str()) == 0 && fd.valid()) removed.push_back(std::move(fd));
  }
  return removed;
}

}  // namespace vesk_tui_server
