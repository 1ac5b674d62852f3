#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "tui-core/json/json.h"
#include "tui-core/protocol.h"
#include "tui-core/protocol_envelope.h"
#include "tui-core/resource/resource_error.h"

namespace vesk_tui_server {

using vesk_tui_core::Json;
using vesk_tui_core::JsonDocument;
using vesk_tui_core::resource::ResourceError;

using vesk_tui_core::protocol::APPEND_OPERATION;
using vesk_tui_core::protocol::MAX_IDEMPOTENCY_KEY_BYTES;
using vesk_tui_core::protocol::MAX_REQUEST_ID_BYTES;
using vesk_tui_core::protocol::MAX_REQUEST_LINE_BYTES;
using vesk_tui_core::protocol::ok_response_line;
using vesk_tui_core::protocol::PROTOCOL_NAME;
// The hook sends payloads nested up to MAX_JSON_DEPTH as JSON, inside params.event.payload.native:
// the envelope, params, event and payload objects add four levels. A journal line, with one level
// fewer, reads back under the same limit.
inline constexpr int MAX_REQUEST_DEPTH = vesk_tui_core::MAX_JSON_DEPTH + 4;

// A details document: an object of the given string members.
JsonDocument string_details(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// "validation.invalid" with details {reason, field?}; the message names the field.
ResourceError validation_error(std::string reason, std::optional<std::string> field = std::nullopt);

// "operation.failed" for this server's own failures (the journal cannot be written).
ResourceError operation_failed(std::string reason);

// "transport.closed", retryable: the journal cannot be written for now (a full disk, an I/O
// error) and nothing of the append was kept, so the client may try again.
ResourceError journal_unavailable(std::string reason);

// An accepted session.journal.append request. `event` is the request line's document, re-rooted
// at params.event.
struct AppendRequest {
  std::string id;
  std::string idempotency_key;
  JsonDocument event;
};

// One request line read and checked. `id` is the request's id when it has a string one of at most
// MAX_REQUEST_ID_BYTES, else nothing (answered as null), so that even a refused request is answered
// with the id it sent. A refusal never quotes the line: client texts it names (member names,
// selectors) are cut short.
struct CheckedRequest {
  std::optional<std::string> id;
  tl::expected<AppendRequest, ResourceError> request;
};

// Parses `line` (line feed optional) and checks the envelope: protocol, type, id, operation,
// idempotency_key, params with exactly event, machine "current" and session "current", no other
// members, and params.event against the catalog type JournalIngressEvent. Never fails otherwise.
CheckedRequest check_append_request(std::string_view line);

// The id of a line that cannot be read as a whole (nested too deep, cut short, broken after the
// id): the last member "id" of the top-level object that reads before the text breaks off, when
// it is a string of at most MAX_REQUEST_ID_BYTES; else nothing.
std::optional<std::string> readable_request_id(std::string_view line);

// The response line refusing with `error` (ok_response_line answers an accepted request).
std::string error_response_line(const std::optional<std::string>& id, const ResourceError& error);

}  // namespace vesk_tui_server
