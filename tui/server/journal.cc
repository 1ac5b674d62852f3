#include "tui/server/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace vesk_tui_server {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

namespace {

// Every line this server writes starts so; a tail cut short starts so too, unless it is shorter.
constexpr std::string_view RECORD_START = "{\"event\":";

// No line this server writes comes near this; a longer one means the file is something else.
constexpr std::size_t MAX_RECORD_LINE_BYTES = 2 * MAX_REQUEST_LINE_BYTES;

bool starts_as_record(std::string_view tail) {
  return tail.size() < RECORD_START.size() ? RECORD_START.substr(0, tail.size()) == tail
                                           : tail.substr(0, RECORD_START.size()) == RECORD_START;
}

std::string event_id_for(std::uint64_t sequence) { return "event-" + std::to_string(sequence); }

std::optional<std::uint64_t> parse_decimal(const std::string& text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string producer_of(const Json& event) {
  auto it = event.find("producer_id");
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::from_errno(errno));
    if (n == 0) return fail("write accepted no bytes");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A new file's directory entry is only durable once the directory itself is synced.
void sync_parent_directory(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  if (parent.empty()) parent = ".";
  int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace

Json append_result(const AppendOutcome& outcome) {
  return Json{{"value", Json{{"event_id", outcome.event_id}, {"producer_id", outcome.producer_id},
                             {"sequence", std::to_string(outcome.sequence)}}},
              {"generation", std::string(JOURNAL_GENERATION)},
              {"revision", std::to_string(outcome.sequence)},
              {"replayed", outcome.replayed}};
}

Journal::Journal(std::string path, int fd, bool regular) : path_(std::move(path)), fd_(fd), regular_(regular) {}

Journal::~Journal() { ::close(fd_); }

Result<std::unique_ptr<Journal>> Journal::open(const std::string& path) {
  auto context = [&](Error cause) { return fail(Error("open journal " + path, std::move(cause))); };
  bool created = true;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared right after. O_NOFOLLOW: a link
  // planted at the path must not aim the appends (or the cut of a last line) at another file.
  int fd =
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  }
  if (fd < 0 && errno == ELOOP) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return context(Error("is a symbolic link; name the journal by its real path"));
  }
  if (fd < 0) return context(Error::from_errno(errno));
  ::fcntl(fd, F_SETFL, O_APPEND);
  std::unique_ptr<Journal> journal;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int saved = errno;
    ::close(fd);
    return context(Error::from_errno(saved));
  }
  journal.reset(new Journal(path, fd, S_ISREG(st.st_mode)));
  if (!created && journal->regular_ && (st.st_mode & 077) != 0) journal->shared_mode_ = st.st_mode & 07777;
  // Only a regular file is a journal two servers could corrupt; a device lock would be system-wide.
  if (journal->regular_ && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return context(Error("another server holds this journal"));
    return context(Error::from_errno(errno));
  }
  if (created) sync_parent_directory(path);
  if (journal->regular_) {
    if (auto loaded = journal->load(); !loaded) return context(loaded.error());
  }
  return journal;
}

Status Journal::load() {
  std::string pending;
  std::uint64_t offset = 0;
  std::uint64_t line_number = 0;
  std::string chunk(1 << 20, '\0');
  auto take_line = [&](std::string_view line) -> Status {
    ++line_number;
    auto where = [&](std::string what) {
      return fail("line " + std::to_string(line_number) + " is not a journal record: " + what);
    };
    auto record = vesk_tui_core::parse_json(line, MAX_REQUEST_DEPTH);
    if (!record) return where(record.error().chain());
    if (!record->is_object()) return where("not a JSON object");
    auto sequence_it = record->find("sequence");
    auto key_it = record->find("idempotency_key");
    auto event_it = record->find("event");
    if (sequence_it == record->end() || !sequence_it->is_string()) return where("no decimal sequence");
    auto sequence = parse_decimal(sequence_it->get<std::string>());
    if (!sequence || *sequence <= last_sequence_) return where("sequence not above the one before");
    if (key_it == record->end() || !key_it->is_string()) return where("no idempotency_key");
    if (event_it == record->end() || !event_it->is_object()) return where("no event object");
    for (const char* member : {"event_id", "request_id"}) {
      const Json* text = vesk_tui_core::json_member(*record, member);
      if (text == nullptr || !text->is_string()) return where(std::string("no ") + member);
    }
    last_sequence_ = *sequence;
    by_key_[key_it->get<std::string>()] =
        Committed{*sequence, producer_of(*event_it), vesk_tui_core::sha256(vesk_tui_core::to_compact(*event_it))};
    return {};
  };
  for (;;) {
    ssize_t n = ::pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error("read", Error::from_errno(errno)));
    if (n == 0) break;
    offset += static_cast<std::uint64_t>(n);
    std::string_view data(chunk.data(), static_cast<std::size_t>(n));
    for (std::size_t lf; (lf = data.find('\n')) != std::string_view::npos; data.remove_prefix(lf + 1)) {
      Status status;
      if (pending.empty()) {
        status = take_line(data.substr(0, lf));
      } else {
        pending.append(data.substr(0, lf));
        status = take_line(pending);
        pending.clear();
      }
      if (!status) return status;
    }
    pending.append(data);
    if (pending.size() > MAX_RECORD_LINE_BYTES)
      return fail("line " + std::to_string(line_number + 1) + " is longer than any journal record");
  }
  size_ = offset;
  if (!pending.empty()) {
    // Cutting is only for a journal: a file of other content is refused and left as it is.
    if (line_number == 0) return fail("holds no complete line, so it does not read as a journal");
    if (!starts_as_record(pending)) return fail("its unterminated last line does not start as a journal record");
    // Records are synced before they are acknowledged, so an unterminated tail never was.
    size_ = offset - pending.size();
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 || ::fsync(fd_) != 0)
      return fail(Error("cut off the unterminated last line", Error::from_errno(errno)));
    truncated_tail_ = 1;
  }
  return {};
}

std::uint64_t Journal::records() const {
  std::lock_guard lock(mutex_);
  return by_key_.size();
}

tl::expected<AppendOutcome, RequestError> Journal::append(const AppendRequest& request) {
  std::string event_text = vesk_tui_core::to_compact(request.event);
  vesk_tui_core::Sha256Digest digest = vesk_tui_core::sha256(event_text);

  std::lock_guard lock(mutex_);
  if (auto it = by_key_.find(request.idempotency_key); it != by_key_.end()) {
    if (it->second.event_digest != digest) {
      RequestError error;
      error.code = "idempotency.conflict";
      error.message = "idempotency key " + request.idempotency_key + " was already used for a different event";
      error.details = Json{{"committed_operation", std::string(APPEND_OPERATION)},
                           {"idempotency_key", request.idempotency_key}};
      return tl::unexpected(std::move(error));
    }
    return AppendOutcome{it->second.sequence, event_id_for(it->second.sequence), it->second.producer_id, true};
  }
  if (!broken_.empty()) return tl::unexpected(operation_failed(broken_));

  const std::uint64_t sequence = last_sequence_ + 1;
  std::string line;
  line.reserve(event_text.size() + request.idempotency_key.size() + request.id.size() + 128);
  line += RECORD_START;
  line += event_text;
  line += ",\"event_id\":";
  line += vesk_tui_core::to_compact(Json(event_id_for(sequence)));
  line += ",\"idempotency_key\":";
  line += vesk_tui_core::to_compact(Json(request.idempotency_key));
  line += ",\"request_id\":";
  line += vesk_tui_core::to_compact(Json(request.id));
  line += ",\"sequence\":\"" + std::to_string(sequence) + "\"}\n";

  Status written = write_all(fd_, line);
  // Only a regular file promises durability; a device such as /dev/full has nothing to sync.
  if (written && regular_ && ::fdatasync(fd_) != 0) written = fail(Error("sync", Error::from_errno(errno)));
  if (!written) {
    std::string reason = "write " + path_ + ": " + written.error().chain();
    // A record that may be on disk but was never acknowledged must not keep its sequence.
    if (regular_ && (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 || ::fsync(fd_) != 0))
      broken_ = reason + " (and the partial record could not be removed; restart the server)";
    return tl::unexpected(operation_failed(std::move(reason)));
  }
  size_ += line.size();
  last_sequence_ = sequence;
  std::string producer = producer_of(request.event);
  by_key_[request.idempotency_key] = Committed{sequence, producer, digest};
  return AppendOutcome{sequence, event_id_for(sequence), std::move(producer), false};
}

}  // namespace vesk_tui_server
