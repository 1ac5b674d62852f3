#include "tui/server/journal_record.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "tui-core/json/json_writer.h"
#include "tui-core/text.h"
#include "tui/server/recorded_at.h"

namespace vesk_tui_server {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Json;
using vesk_tui_core::json_member;
using vesk_tui_core::json_string_at;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

namespace {

std::optional<std::uint64_t> parse_sequence(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || (text.size() > 1 && text[0] == '0'))
    return std::nullopt;
  return value;
}

tl::unexpected<Error> not_a_record(std::string what) {
  return fail(Error(std::string(NOT_A_RECORD), Error(std::move(what))));
}

std::optional<std::string> string_member(const Json& record, std::string_view name) {
  const Json* value = json_member(record, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->str());
}

}  // namespace

bool starts_as_record(std::string_view tail) {
  return tail.size() < RECORD_START.size() ? RECORD_START.substr(0, tail.size()) == tail
                                           : tail.substr(0, RECORD_START.size()) == RECORD_START;
}

std::string event_id_for(std::uint64_t sequence) { return "event-" + std::to_string(sequence); }

std::string record_line(std::string_view event_text, std::string_view idempotency_key, std::string_view request_id,
                        std::uint64_t sequence, std::string_view recorded_at) {
  std::string line;
  line.reserve(event_text.size() + idempotency_key.size() + request_id.size() + 160);
  line += RECORD_START;
  line += event_text;
  line += ",\"event_id\":";
  vesk_tui_core::write_compact(Json::borrow(event_id_for(sequence)), line);
  line += ",\"idempotency_key\":";
  vesk_tui_core::write_compact(Json::borrow(idempotency_key), line);
  line += ",\"recorded_at\":";
  vesk_tui_core::write_compact(Json::borrow(recorded_at), line);
  line += ",\"request_id\":";
  vesk_tui_core::write_compact(Json::borrow(request_id), line);
  line += ",\"sequence\":\"" + std::to_string(sequence) + "\"}\n";
  return line;
}

const Json& JournalRecord::event() const { return *json_member(document.root(), "event"); }

Result<JournalRecord> read_record(std::string_view line) {
  JournalRecord record;
  // A record holds the hook's payload one level less deep than the request that carried it.
  auto document = vesk_tui_core::read_json(line, MAX_REQUEST_DEPTH);
  if (!document) return fail(Error(std::string(NOT_JSON), document.error()));
  record.document = std::move(*document);
  const Json& root = record.document.root();
  if (!root.is_object()) return not_a_record("not a JSON object");

  const auto sequence = json_string_at(root, {"sequence"});
  if (!sequence) return not_a_record("no sequence string");
  const auto parsed = parse_sequence(*sequence);
  if (!parsed) return not_a_record("sequence " + vesk_tui_core::debug_text(*sequence) + " is not a decimal number");
  record.sequence = *parsed;

  const Json* event = json_member(root, "event");
  if (event == nullptr || !event->is_object()) return not_a_record("no event object");

  if (json_member(root, "recorded_at") != nullptr) {
    const auto recorded_at = json_string_at(root, {"recorded_at"});
    const auto at = recorded_at ? parse_rfc3339_ms(*recorded_at) : std::nullopt;
    if (!at) return not_a_record("recorded_at is not an RFC 3339 time");
    record.recorded_at = *recorded_at;
    record.recorded_at_ms = at;
  }
  record.idempotency_key = string_member(root, "idempotency_key");
  record.event_id = string_member(root, "event_id");
  record.request_id = string_member(root, "request_id");
  return record;
}

Status require_server_members(const JournalRecord& record) {
  static const struct {
    const char* name;
    const std::optional<std::string> JournalRecord::*member;
  } members[] = {
      {"idempotency_key", &JournalRecord::idempotency_key},
      {"event_id", &JournalRecord::event_id},
      {"request_id", &JournalRecord::request_id},
  };
  for (const auto& m : members)
    if (!(record.*m.member)) return not_a_record(std::string("no ") + m.name);
  return {};
}

Status LineSplitter::take(std::string_view bytes, const OnLine& on_line, const OnLongLine& on_long_line) {
  const bool skip = long_lines_ == LongLines::Skip;
  for (std::size_t lf; (lf = bytes.find('\n')) != std::string_view::npos; bytes.remove_prefix(lf + 1)) {
    const std::uint64_t length = held_ + lf + 1;
    if (skip && (skipping_ || partial_.size() + lf > max_line_bytes_)) {
      if (on_long_line) on_long_line(lines_ + 1);
      drop_partial();
      ++lines_;
      taken_ += length;
      continue;
    }
    Status status;
    if (partial_.empty()) {
      status = on_line(bytes.substr(0, lf), lines_ + 1);
    } else {
      partial_.append(bytes.substr(0, lf));
      status = on_line(partial_, lines_ + 1);
      partial_.clear();
    }
    if (!status) return status;
    held_ = 0;
    ++lines_;
    taken_ += length;
  }
  held_ += bytes.size();
  if (skipping_) return {};
  if (skip && partial_.size() + bytes.size() > max_line_bytes_) {
    partial_.clear();
    skipping_ = true;
    return {};
  }
  partial_.append(bytes);
  if (partial_.size() > max_line_bytes_)
    return fail("line " + std::to_string(lines_ + 1) + " is longer than any journal record");
  return {};
}

Status LineSplitter::take_from(int fd, std::uint64_t& offset, const OnLine& on_line, const OnLongLine& on_long_line) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return {};
    if (n < 0) return fail(Error::from_errno(errno));
    if (n == 0) return {};
    offset += static_cast<std::uint64_t>(n);
    if (Status taken = take(std::string_view(buffer, static_cast<std::size_t>(n)), on_line, on_long_line); !taken)
      return taken;
  }
}

}  // namespace vesk_tui_server
