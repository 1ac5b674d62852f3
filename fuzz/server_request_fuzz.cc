// The journal server's handling of one request line. A refusal (of the line as read, or of a line
// cut short or too long) is one line of valid UTF-8 JSON of at most 1 KiB that the hook reads as
// a refusal. An accepted request is appended to a fresh journal; the acknowledgement is one the
// hook accepts; a repeat replays; the same key with another event conflicts; the journal reopens
// with the records it was given, and replays them after the reopen too.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tui-core/check.h"
#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/text.h"
#include "tui/bin/exchange.h"
#include "tui/server/journal.h"
#include "tui/server/request.h"

namespace {

using vesk_tui_server::AppendRequest;
using vesk_tui_server::Journal;
using vesk_tui_server::ResourceError;

constexpr std::size_t MAX_REFUSAL_BYTES = 1024;

// One private directory for the whole run, on tmpfs when there is one: appends sync to disk.
class JournalDir {
 public:
  JournalDir() {
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
      base = tmp;
    } else if (::access("/dev/shm", W_OK) == 0) {
      base = "/dev/shm";
    }
    path = base + "/vesk-fuzz-XXXXXX";
    VESK_CHECK(::mkdtemp(path.data()) != nullptr, "cannot make a directory under " + base);
  }
  ~JournalDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

const std::string& journal_dir() {
  static const JournalDir dir;
  return dir.path;
}

// The id is echoed whole, so it counts at its own size: an id of up to 128 control characters
// is written as up to 768 bytes of escapes, which the limit leaves out.
std::size_t escaping_growth(const std::optional<std::string>& id) {
  return id ? vesk_tui_core::to_compact(vesk_tui_core::Json::borrow(*id)).size() - 2 - id->size() : 0;
}

void check_refusal_line(const std::optional<std::string>& id, const ResourceError& error) {
  const std::string line = vesk_tui_server::error_response_line(id, error);
  VESK_CHECK(line.size() - escaping_growth(id) <= MAX_REFUSAL_BYTES,
             "a refusal of " + std::to_string(line.size()) + " bytes: " + line);
  VESK_CHECK(vesk_tui_core::is_valid_utf8(line), "a refusal that is not UTF-8");
  VESK_CHECK(line.find('\n') == line.size() - 1, "a refusal that is not one line: " + line);
  auto response = vesk_tui_core::read_json(line);
  VESK_CHECK(response.has_value(), "a refusal that is not JSON: " + line);
  const auto judged = vesk_tui_hook::check_append_response(response->root(), id.value_or(""));
  VESK_CHECK(judged.kind != vesk_tui_hook::AttemptKind::Acknowledged, "the hook takes a refusal for an ack: " + line);
  VESK_CHECK(judged.error && !judged.error->message().empty(), "the hook reads a refusal as saying nothing");
}

void check_ack(const AppendRequest& request, const vesk_tui_server::AppendOutcome& outcome) {
  const std::string line =
      vesk_tui_server::ok_response_line(request.id, vesk_tui_server::append_result(outcome).root());
  auto response = vesk_tui_core::read_json(line);
  VESK_CHECK(response.has_value(), "an acknowledgement that is not JSON: " + line);
  VESK_CHECK(vesk_tui_hook::check_append_response(response->root(), request.id).kind ==
                 vesk_tui_hook::AttemptKind::Acknowledged,
             "the hook does not take the acknowledgement: " + line);
}

std::unique_ptr<Journal> open_journal(const std::string& path) {
  auto journal = Journal::open(path);
  VESK_CHECK(journal.has_value(), "the journal does not open: " + (journal ? std::string() : journal.error().chain()));
  VESK_CHECK((*journal)->truncated_tail_lines() == 0, "opening a journal cut a line");
  return std::move(*journal);
}

// The event with another producer: a different event under the same key.
AppendRequest changed(const AppendRequest& request) {
  AppendRequest other{request.id, request.idempotency_key, request.event.clone()};
  other.event.root().set(other.event.arena(), "producer_id", vesk_tui_core::Json::literal("another_producer"));
  return other;
}

void check_append_and_reload(const AppendRequest& request) {
  const std::string path = journal_dir() + "/journal.jsonl";
  ::unlink(path.c_str());
  {
    auto journal = open_journal(path);
    auto first = journal->append(request);
    VESK_CHECK(first.has_value(), "an accepted request was not appended: " +
                                      (first ? std::string() : first.error().message()));
    VESK_CHECK(first->sequence == 1 && !first->replayed, "the first append is not sequence 1");
    check_ack(request, *first);
    auto again = journal->append(request);
    VESK_CHECK(again && again->replayed && again->sequence == 1, "a repeated request did not replay");
    auto conflict = journal->append(changed(request));
    VESK_CHECK(!conflict && conflict.error().code() == "idempotency.conflict",
               "another event under a used key did not conflict");
    VESK_CHECK(journal->records() == 1, "the journal counts other than one record");
  }
  {
    auto journal = open_journal(path);
    VESK_CHECK(journal->records() == 1, "the reopened journal holds " + std::to_string(journal->records()) +
                                            " records, not 1");
    auto replay = journal->append(request);
    VESK_CHECK(replay && replay->replayed && replay->sequence == 1, "a request did not replay after a reopen");
    AppendRequest next{request.id, request.idempotency_key + "-2", request.event.clone()};
    auto second = journal->append(next);
    VESK_CHECK(second && !second->replayed && second->sequence == 2, "a new key after a reopen is not sequence 2");
  }
  auto journal = open_journal(path);
  VESK_CHECK(journal->records() == 2, "the journal reopened a second time does not hold 2 records");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  // What the server answers a line cut short, or one over the size limit, with.
  const std::optional<std::string> readable = vesk_tui_server::readable_request_id(line);
  VESK_CHECK(!readable || readable->size() <= vesk_tui_server::MAX_REQUEST_ID_BYTES, "a readable id over 128 bytes");
  check_refusal_line(readable, vesk_tui_server::validation_error("request line ended without a line feed"));

  vesk_tui_server::CheckedRequest checked = vesk_tui_server::check_append_request(line);
  VESK_CHECK(!checked.id || checked.id->size() <= vesk_tui_server::MAX_REQUEST_ID_BYTES, "an echoed id over 128 bytes");
  if (!checked.request) {
    check_refusal_line(checked.id, checked.request.error());
    return 0;
  }
  VESK_CHECK(checked.id == checked.request->id, "an accepted request answered under another id");
  check_append_and_reload(*checked.request);
  return 0;
}
