#include "tui/server/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "tui-core/json/json_writer.h"
#include "tui/server/journal_record.h"
#include "tui-core/platform/write_access.h"
#include "tui/server/recorded_at.h"

namespace vesk_tui_server {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;
using vesk_tui_core::platform::Fd;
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
void sync_parent_directory(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  const Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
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

Journal::Journal(std::string path, Fd fd, bool regular)
    : path_(std::move(path)), fd_(std::move(fd)), regular_(regular) {}

std::optional<std::string> journal_folder_exposure(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  struct stat st {};
  if (::stat(parent.empty() ? "." : parent.c_str(), &st) != 0) return std::nullopt;
  auto reason = vesk_tui_core::platform::others_may_change(st, ::geteuid());
  if (!reason) return std::nullopt;
  return "the journal's folder " + (parent.empty() ? std::string(".") : parent) + " " + *reason +
         ", who could put another file in the journal's place";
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

}  // namespace

Result<std::unique_ptr<Journal>> Journal::open(const std::string& path) {
  auto context = [&](Error cause) { return fail(Error("open journal " + path, std::move(cause))); };
  bool created = false;
  auto fd = open_for_appends(path, created);
  if (!fd) return context(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return context(Error::from_errno(errno));
  // A journal someone else could write hands them every record and lets them plant their own.
  if (!created && S_ISREG(st.st_mode)) {
    if (auto reason = vesk_tui_core::platform::others_may_change(st, ::geteuid()))
      return context(Error("it " + *reason + ", who could read and forge its records; name a journal of your own"));
  }
  std::unique_ptr<Journal> journal(new Journal(path, std::move(*fd), S_ISREG(st.st_mode)));
  if (!created && journal->regular_ && (st.st_mode & 077) != 0) journal->shared_mode_ = st.st_mode & 07777;
  // Only a regular file is a journal two servers could corrupt; a device lock would be system-wide.
  if (journal->regular_ && ::flock(journal->fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return context(Error("another server holds this journal"));
    return context(Error::from_errno(errno));
  }
  if (created) sync_parent_directory(path);
  if (journal->regular_) {
    if (auto loaded = journal->load(); !loaded) return context(loaded.error());
  }
  return journal;
}

Status Journal::load_record(std::string_view line, std::uint64_t number) {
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
  by_key_[std::move(*record->idempotency_key)] =
      Committed{record->sequence, producer_of(event), vesk_tui_core::sha256(vesk_tui_core::to_compact(event))};
  return {};
}

Status Journal::load() {
  LineSplitter lines(MAX_RECORD_LINE_BYTES);
  std::uint64_t offset = 0;
  Status read = lines.take_from(fd_.get(), offset,
                                [&](std::string_view line, std::uint64_t number) { return load_record(line, number); });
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

tl::expected<AppendOutcome, ResourceError> Journal::append(const AppendRequest& request) {
  std::string event_text = vesk_tui_core::to_compact(request.event.root());
  vesk_tui_core::Sha256Digest digest = vesk_tui_core::sha256(event_text);

  std::lock_guard lock(mutex_);
  if (auto it = by_key_.find(request.idempotency_key); it != by_key_.end()) {
    if (it->second.event_digest != digest) return tl::unexpected(idempotency_conflict(request.idempotency_key));
    return AppendOutcome{it->second.sequence, event_id_for(it->second.sequence), it->second.producer_id, true};
  }
  if (!broken_.empty()) return tl::unexpected(operation_failed(broken_));

  const std::uint64_t sequence = last_sequence_ + 1;
  // Timed under the lock, so times never run backwards against sequences (barring clock steps).
  const std::string line = record_line(event_text, request.idempotency_key, request.id, sequence,
                                       format_recorded_at(std::chrono::system_clock::now()));
  Status written = write_all(fd_.get(), line);
  // Only a regular file promises durability; a device such as /dev/full has nothing to sync.
  if (written && regular_ && ::fdatasync(fd_.get()) != 0) written = fail(Error("sync", Error::from_errno(errno)));
  if (!written) {
    std::string reason = "write " + path_ + ": " + written.error().chain();
    // A record that may be on disk but was never acknowledged must not keep its sequence.
    if (regular_ && (::ftruncate(fd_.get(), static_cast<off_t>(size_)) != 0 || ::fsync(fd_.get()) != 0))
      broken_ = reason + " (and the partial record could not be removed; restart the server)";
    return tl::unexpected(operation_failed(std::move(reason)));
  }
  size_ += line.size();
  last_sequence_ = sequence;
  std::string producer = producer_of(request.event.root());
  by_key_[request.idempotency_key] = Committed{sequence, producer, digest};
  return AppendOutcome{sequence, event_id_for(sequence), std::move(producer), false};
}

}  // namespace vesk_tui_server
