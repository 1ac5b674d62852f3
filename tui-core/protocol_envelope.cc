/*
 * Checks the envelope of a request and builds the response lines that answer it. The check stops
 * at the first fault and returns it as data, leaving the caller to word the refusal. Success and
 * error responses go through one builder, so they differ only in `ok` and in the member that
 * carries the body.
 */
#include "tui-core/protocol_envelope.h"

namespace vesk_tui_core::protocol {

namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// A null `value` stands for a missing member and fails like a wrong type. The limit counts bytes,
// not characters.
bool is_text_of(const Json* value, std::size_t max_bytes) {
  return value != nullptr && value->is_string() && !value->str().empty() && value->str().size() <= max_bytes;
}

// The members every response shares; `body` goes under "result" or "error".
std::string response_line(std::optional<std::string_view> id, bool ok, std::string_view body_key, const Json& body) {
  JsonDocument document;
  JsonArena& arena = document.arena();
  Json response = arena.object();
  response.set(arena, "id", id ? Json::borrow(*id) : Json());
  response.set(arena, "ok", Json::boolean(ok));
  response.set(arena, "protocol", Json::literal(PROTOCOL_NAME));
  response.set(arena, body_key, body);
  response.set(arena, "type", Json::literal("response"));
  // The text is written out while the arena and the borrowed id are still alive; the returned
  // string depends on neither.
  std::string line = to_compact(response);
  line += '\n';
  return line;
}

}  // namespace

std::optional<EnvelopeFault> check_request_envelope(const Json& envelope, std::string_view operation) {
  if (!envelope.is_object()) return EnvelopeFault{"request is not a JSON object", std::nullopt};
  // Unknown members are looked for first: {"extra":1} is faulted for "extra", not for its missing
  // protocol. The key returned borrows from `envelope`, which must outlive the fault.
  for (const auto& member : envelope.members())
    if (!listed(REQUEST_MEMBERS, member.key())) return EnvelopeFault{"unexpected member", member.key()};
  if (!json_string_equals(json_member(envelope, "protocol"), PROTOCOL_NAME))
    return EnvelopeFault{"must be \"" + std::string(PROTOCOL_NAME) + "\"", "protocol"};
  if (!json_string_equals(json_member(envelope, "type"), "request"))
    return EnvelopeFault{"must be \"request\"", "type"};
  // The 128 in the message is typed out, so it has to change together with MAX_REQUEST_ID_BYTES;
  // the idempotency key's message below has the same tie.
  if (!is_text_of(json_member(envelope, "id"), MAX_REQUEST_ID_BYTES))
    return EnvelopeFault{"must be a string of 1 to 128 bytes", "id"};
  if (!json_string_equals(json_member(envelope, "operation"), operation))
    return EnvelopeFault{"this server serves only \"" + std::string(operation) + "\"", "operation"};
  if (!is_text_of(json_member(envelope, "idempotency_key"), MAX_IDEMPOTENCY_KEY_BYTES))
    return EnvelopeFault{"must be a string of 1 to 128 bytes", "idempotency_key"};
  return std::nullopt;
}

std::string ok_response_line(std::optional<std::string_view> id, const Json& result) {
  return response_line(id, true, "result", result);
}

std::string error_response_line(std::optional<std::string_view> id, std::string_view code, std::string_view message,
                                bool retryable, const Json& details) {
  // This document holds the error body and must live until response_line has turned it into text,
  // as must the caller's `details`.
  JsonDocument document;
  JsonArena& arena = document.arena();
  Json body = arena.object();
  body.set(arena, "code", Json::borrow(code));
  body.set(arena, "message", Json::borrow(message));
  body.set(arena, "retryable", Json::boolean(retryable));
  body.set(arena, "details", details);
  return response_line(id, false, "error", body);
}

}  // namespace vesk_tui_core::protocol
