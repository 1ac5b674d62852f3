#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/protocol.h"

// The protocol's envelope, for both ends: the request line a client builds and a server checks,
// the response line a server builds and a client judges. What goes inside (an operation's params,
// its result) is the caller's.
namespace vesk_tui_core::protocol {

inline constexpr std::size_t MAX_IDEMPOTENCY_KEY_BYTES = 128;
// Longer ids are refused, and never echoed: a refusal stays short whatever the client sent.
inline constexpr std::size_t MAX_REQUEST_ID_BYTES = 128;

// The members of a request, and of session.journal.append's params, which name the one machine
// and session a journal server has by the selector CURRENT_SELECTOR.
inline constexpr std::array<std::string_view, 6> REQUEST_MEMBERS = {
    "id", "idempotency_key", "operation", "params", "protocol", "type"};
inline constexpr std::array<std::string_view, 3> APPEND_PARAMS_MEMBERS = {"event", "machine", "session"};
inline constexpr std::string_view CURRENT_SELECTOR = "current";

// The hook builds a request and judges a response once a run, on the agent's critical path: those
// two are defined here, so that they cost it no more than its own code did.

// session.journal.append's params for `event`, made in `arena` (which must hold `event`).
inline Json append_params(JsonArena& arena, const Json& event) {
  Json params = arena.object();
  params.set(arena, "event", event);
  params.set(arena, "machine", Json::literal(CURRENT_SELECTOR));
  params.set(arena, "session", Json::literal(CURRENT_SELECTOR));
  return params;
}

// An operation's name, always a constant of the program: made into JSON when it is compiled.
struct OperationName {
  consteval OperationName(std::string_view name) : json(Json::literal(name)) {}
  Json json;
};

// Appends a request line to `out`: compact JSON with members in key order (id, idempotency_key
// unless empty, operation, params, protocol, type), then a line feed. `params` lives in `arena`;
// the texts are borrowed only for the call.
inline void write_request_line(JsonArena& arena, std::string_view id, OperationName operation, const Json& params,
                               std::string_view idempotency_key, std::string& out) {
  Json envelope = arena.object();
  envelope.set(arena, "protocol", Json::literal(PROTOCOL_NAME));
  envelope.set(arena, "type", Json::literal("request"));
  envelope.set(arena, "id", Json::borrow(id));
  envelope.set(arena, "operation", operation.json);
  envelope.set(arena, "params", params);
  if (!idempotency_key.empty()) envelope.set(arena, "idempotency_key", Json::borrow(idempotency_key));
  write_compact(envelope, out);
  out += '\n';
}

// What is wrong with a request's envelope: the reason, and the member at fault when there is one
// (borrowed from the envelope checked, or a name of this header).
struct EnvelopeFault {
  std::string reason;
  std::optional<std::string_view> member;
};

// Checks a mutation request's envelope, in this order: an object; no member but REQUEST_MEMBERS;
// this protocol; type "request"; an id of 1 to MAX_REQUEST_ID_BYTES; `operation` (the one a
// server serves); an idempotency key of 1 to MAX_IDEMPOTENCY_KEY_BYTES. Params are not looked at.
std::optional<EnvelopeFault> check_request_envelope(const Json& envelope, std::string_view operation);

// The response lines, compact JSON and one line feed; a missing id is written as null.
std::string ok_response_line(std::optional<std::string_view> id, const Json& result);
std::string error_response_line(std::optional<std::string_view> id, std::string_view code, std::string_view message,
                                bool retryable, const Json& details);

// What a client makes of a response.
enum class ResponseVerdict {
  NotAResponse,  // not a response envelope of this protocol
  OtherRequest,  // a response, but to another request
  Acknowledged,  // ok is true
  Refused,       // ok is false
  Unstated,      // ok is missing or not a boolean
};

struct JudgedResponse {
  ResponseVerdict verdict = ResponseVerdict::NotAResponse;
  // error.message when it is a string, and error.retryable when it is true: set only for a
  // Refused or Unstated response. `message` borrows from the response.
  std::optional<std::string_view> message = std::nullopt;
  bool retryable = false;
};

// Judges a parsed response: the envelope first (this protocol, type "response"), then, when
// `request_id` is given, its id, then `ok`.
inline JudgedResponse judge_response(const Json& response, std::optional<std::string_view> request_id) {
  if (!json_string_equals(json_member(response, "protocol"), PROTOCOL_NAME) ||
      !json_string_equals(json_member(response, "type"), "response"))
    return {ResponseVerdict::NotAResponse};
  if (request_id && !json_string_equals(json_member(response, "id"), *request_id))
    return {ResponseVerdict::OtherRequest};
  const Json* ok = json_member(response, "ok");
  const bool stated = ok != nullptr && ok->is_boolean();
  if (stated && ok->as_boolean()) return {ResponseVerdict::Acknowledged};

  JudgedResponse judged{stated ? ResponseVerdict::Refused : ResponseVerdict::Unstated};
  const Json* error = json_member(response, "error");
  const Json* message = error ? json_member(*error, "message") : nullptr;
  const Json* retry = error ? json_member(*error, "retryable") : nullptr;
  if (message != nullptr && message->is_string()) judged.message = message->str();
  judged.retryable = retry != nullptr && retry->is_boolean() && retry->as_boolean();
  return judged;
}

}  // namespace vesk_tui_core::protocol
