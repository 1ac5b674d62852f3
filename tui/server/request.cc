#include "tui/server/request.h"

#include <array>
#include <utility>

#include "tui-core/check.h"
#include "tui-core/text.h"
#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/match.h"

namespace vesk_tui_server {

using vesk_tui_core::resource::CATALOG;
using vesk_tui_core::resource::catalog_value_matches;
using vesk_tui_core::json_member;
using vesk_tui_core::JsonArena;

namespace {

constexpr std::array<std::string_view, 6> ENVELOPE_MEMBERS = {
    "id", "idempotency_key", "operation", "params", "protocol", "type"};
constexpr std::array<std::string_view, 3> PARAMS_MEMBERS = {"event", "machine", "session"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// A member name or selector can be megabytes long; a refusal shows only its start.
constexpr std::size_t MAX_SHOWN_TEXT_BYTES = 64;

// How many bytes of `text` fit in `limit` bytes once written in a JSON string, where a control
// character can take six: measured on the bytes, a cut name of them would still be six times long.
std::size_t bytes_fitting_when_written(std::string_view text, std::size_t limit) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool short_escape = c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
    written += short_escape ? 2 : c < 0x20 ? 6 : 1;
    if (written > limit) return i;
  }
  return text.size();
}

std::string shown(std::string_view text) {
  const std::size_t fitting = bytes_fitting_when_written(text, MAX_SHOWN_TEXT_BYTES);
  if (fitting == text.size()) return std::string(text);
  return std::string(vesk_tui_core::utf8_prefix(text, fitting)) + "\u2026";
}

// The id a refusal answers with: the request's own when it is a string of at most
// MAX_REQUEST_ID_BYTES, else nothing.
std::optional<std::string> echoed_id(const Json* id) {
  if (id == nullptr || !id->is_string() || id->str().size() > MAX_REQUEST_ID_BYTES) return std::nullopt;
  return std::string(id->str());
}

bool is_string_equal(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->str() == expected;
}

// The server has one machine and one session, both reached by the selector "current".
std::optional<RequestError> check_selector(const Json& params, std::string_view scope) {
  const Json* selector = json_member(params, scope);
  if (selector == nullptr)
    return validation_error("missing required member", "params." + std::string(scope));
  if (!selector->is_string()) return validation_error("must be a string", "params." + std::string(scope));
  const std::string_view text = selector->str();
  if (text == "current") return std::nullopt;
  RequestError error;
  error.code = "selector.not_found";
  error.message = "no " + std::string(scope) + " matches the selector " + vesk_tui_core::to_compact(Json::view(shown(text)));
  error.details = string_details({{"scope", scope}, {"selector", shown(text)}});
  return error;
}

// The matcher only answers yes or no; walking the object type's fields names the member at fault.
RequestError explain_event_mismatch(const Json& event, const Json& type) {
  const Json* fields = json_member(type, "fields");
  if (!event.is_object()) return validation_error("must be a JournalIngressEvent object", "params.event");
  if (fields != nullptr && fields->is_object()) {
    const Json* extra = json_member(type, "extra");
    if (extra != nullptr && extra->is_boolean() && !extra->as_boolean()) {
      for (const auto& member : event.members())
        if (json_member(*fields, member.key()) == nullptr)
          return validation_error("unexpected member", "params.event." + shown(member.key()));
    }
    for (const auto& field : fields->members()) {
      const Json* value = json_member(event, field.key());
      const Json* required = json_member(field.value, "required");
      if (value == nullptr) {
        if (required != nullptr && required->is_boolean() && required->as_boolean())
          return validation_error("missing required member", "params.event." + std::string(field.key()));
        continue;
      }
      const Json* field_type = json_member(field.value, "type");
      if (field_type == nullptr || !catalog_value_matches(*value, *field_type))
        return validation_error("does not match its catalog type", "params.event." + std::string(field.key()));
    }
  }
  return validation_error("does not match the catalog type JournalIngressEvent", "params.event");
}

constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string token that starts with the quote at `at`, or npos when it never ends.
std::size_t string_token_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the value that starts at `at`: the first ',' or closing bracket outside strings and
// nested brackets, or npos when the text ends first. The value itself is not checked.
std::size_t value_end(std::string_view text, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_token_end(text, i);
      if (i == std::string_view::npos) return i;
      --i;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return i;
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

tl::expected<AppendRequest, RequestError> check_envelope(JsonDocument& document) {
  const Json& envelope = document.root();
  if (!envelope.is_object()) return tl::unexpected(validation_error("request is not a JSON object"));
  for (const auto& member : envelope.members())
    if (!listed(ENVELOPE_MEMBERS, member.key()))
      return tl::unexpected(validation_error("unexpected member", shown(member.key())));
  if (!is_string_equal(json_member(envelope, "protocol"), PROTOCOL_NAME))
    return tl::unexpected(validation_error("must be \"" + std::string(PROTOCOL_NAME) + "\"", "protocol"));
  if (!is_string_equal(json_member(envelope, "type"), "request"))
    return tl::unexpected(validation_error("must be \"request\"", "type"));
  const Json* id = json_member(envelope, "id");
  if (id == nullptr || !id->is_string() || id->str().empty() || id->str().size() > MAX_REQUEST_ID_BYTES)
    return tl::unexpected(validation_error("must be a string of 1 to 128 bytes", "id"));
  if (!is_string_equal(json_member(envelope, "operation"), APPEND_OPERATION))
    return tl::unexpected(validation_error("this server serves only \"session.journal.append\"", "operation"));
  const Json* key = json_member(envelope, "idempotency_key");
  if (key == nullptr || !key->is_string() || key->str().empty() || key->str().size() > MAX_IDEMPOTENCY_KEY_BYTES)
    return tl::unexpected(validation_error("must be a string of 1 to 128 bytes", "idempotency_key"));

  const Json* params = json_member(envelope, "params");
  if (params == nullptr) return tl::unexpected(validation_error("missing required member", "params"));
  if (!params->is_object()) return tl::unexpected(validation_error("must be an object", "params"));
  for (const auto& member : params->members())
    if (!listed(PARAMS_MEMBERS, member.key()))
      return tl::unexpected(validation_error("unexpected member", "params." + shown(member.key())));
  for (std::string_view scope : {std::string_view("machine"), std::string_view("session")})
    if (auto error = check_selector(*params, scope)) return tl::unexpected(std::move(*error));
  const Json* found = json_member(*params, "event");
  if (found == nullptr) return tl::unexpected(validation_error("missing required member", "params.event"));

  const Json event = *found;
  const Json* type = CATALOG.type("JournalIngressEvent");
  VESK_CHECK(type != nullptr, "the catalog has no type JournalIngressEvent");
  if (!catalog_value_matches(event, *type)) return tl::unexpected(explain_event_mismatch(event, *type));

  AppendRequest request;
  request.id = std::string(id->str());
  request.idempotency_key = std::string(key->str());
  document.root() = event;
  request.event = std::move(document);
  return request;
}

}  // namespace

JsonDocument string_details(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  JsonDocument document;
  JsonArena& arena = document.arena();
  Json& object = document.root() = arena.object();
  for (const auto& [key, value] : members) object.set(arena, key, arena.string(value));
  return document;
}

RequestError validation_error(std::string reason, std::optional<std::string> field) {
  RequestError error;
  error.code = "validation.invalid";
  error.message = field ? "invalid request: " + *field + ": " + reason : "invalid request: " + reason;
  error.details = field ? string_details({{"field", *field}, {"reason", reason}}) : string_details({{"reason", reason}});
  return error;
}

RequestError operation_failed(std::string reason) {
  RequestError error;
  error.code = "operation.failed";
  error.message = "journal append failed: " + reason;
  error.details = string_details({{"operation", APPEND_OPERATION}, {"reason", reason}});
  return error;
}

std::optional<std::string> readable_request_id(std::string_view line) {
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < line.size() && is_json_space(line[i])) ++i;
  };
  skip_space();
  if (i >= line.size() || line[i] != '{') return std::nullopt;
  ++i;
  std::optional<std::string> id;
  for (;;) {
    skip_space();
    if (i >= line.size() || line[i] != '"') return id;
    const std::size_t key_end = string_token_end(line, i);
    if (key_end == std::string_view::npos) return id;
    const auto key = vesk_tui_core::read_json(line.substr(i, key_end - i));
    i = key_end;
    skip_space();
    if (i >= line.size() || line[i] != ':') return id;
    ++i;
    skip_space();
    if (i >= line.size()) return id;
    const bool is_id = key && key->root().is_string() && key->root().str() == "id";
    // An id string reads on its own, whatever breaks the line after it.
    const std::size_t end = is_id && line[i] == '"' ? string_token_end(line, i) : value_end(line, i);
    if (end == std::string_view::npos) return id;
    if (is_id) {
      auto value = vesk_tui_core::read_json(line.substr(i, end - i));
      id = value ? echoed_id(&value->root()) : std::nullopt;
    }
    i = end;
    skip_space();
    if (i >= line.size() || line[i] != ',') return id;
    ++i;
  }
}

CheckedRequest check_append_request(std::string_view line) {
  CheckedRequest checked{std::nullopt, tl::unexpected(RequestError{})};
  JsonDocument document(line);
  if (auto read = document.read(MAX_REQUEST_DEPTH); !read) {
    checked.id = readable_request_id(line);
    checked.request = tl::unexpected(validation_error("request line is not JSON: " + read.error().chain()));
    return checked;
  }
  checked.id = echoed_id(json_member(document.root(), "id"));
  checked.request = check_envelope(document);
  return checked;
}

namespace {

// The members every response shares; `body` goes under "result" or "error".
std::string response_line(const std::optional<std::string>& id, bool ok, std::string_view body_key,
                          const Json& body) {
  JsonDocument document;
  JsonArena& arena = document.arena();
  Json response = arena.object();
  response.set(arena, "id", id ? Json::view(*id) : Json());
  response.set(arena, "ok", Json::boolean(ok));
  response.set(arena, "protocol", Json::view(PROTOCOL_NAME));
  response.set(arena, body_key, body);
  response.set(arena, "type", Json::view("response"));
  std::string line = vesk_tui_core::to_compact(response);
  line += '\n';
  return line;
}

}  // namespace

std::string ok_response_line(const std::optional<std::string>& id, const Json& result) {
  return response_line(id, true, "result", result);
}

std::string error_response_line(const std::optional<std::string>& id, const RequestError& error) {
  JsonDocument document;
  JsonArena& arena = document.arena();
  Json body = arena.object();
  body.set(arena, "code", Json::view(error.code));
  body.set(arena, "message", Json::view(error.message));
  body.set(arena, "retryable", Json::boolean(error.retryable));
  body.set(arena, "details", error.details.root());
  return response_line(id, false, "error", body);
}

}  // namespace vesk_tui_server
