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

namespace {

constexpr std::array<std::string_view, 6> ENVELOPE_MEMBERS = {
    "id", "idempotency_key", "operation", "params", "protocol", "type"};
constexpr std::array<std::string_view, 3> PARAMS_MEMBERS = {"event", "machine", "session"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, const std::string& name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// A member name or selector can be megabytes long; a refusal shows only its start.
constexpr std::size_t MAX_SHOWN_TEXT_BYTES = 64;

std::string shown(std::string_view text) {
  if (text.size() <= MAX_SHOWN_TEXT_BYTES) return std::string(text);
  return std::string(vesk_tui_core::utf8_prefix(text, MAX_SHOWN_TEXT_BYTES)) + "\u2026";
}

// The reader's message without the excerpt of the line it may end with ("; last read: ..."): that
// is the client's text, possibly megabytes long or not UTF-8. The position stays.
std::string parse_failure_reason(std::string_view message) {
  message = message.substr(0, message.find("; last read"));
  const std::string valid = vesk_tui_core::utf8_lossy(message);
  return std::string(vesk_tui_core::utf8_prefix(valid, 200));
}

Json echoed_id(const Json* id) {
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().size() > MAX_REQUEST_ID_BYTES)
    return nullptr;
  return *id;
}

bool is_string_equal(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The server has one machine and one session, both reached by the selector "current".
std::optional<RequestError> check_selector(const Json& params, std::string_view scope) {
  const Json* selector = json_member(params, scope);
  if (selector == nullptr)
    return validation_error("missing required member", "params." + std::string(scope));
  if (!selector->is_string()) return validation_error("must be a string", "params." + std::string(scope));
  const std::string& text = selector->get_ref<const std::string&>();
  if (text == "current") return std::nullopt;
  RequestError error;
  error.code = "selector.not_found";
  error.message =
      "no " + std::string(scope) + " matches the selector " + vesk_tui_core::to_compact(Json(shown(text)));
  error.details = Json{{"scope", std::string(scope)}, {"selector", shown(text)}};
  return error;
}

// The matcher only answers yes or no; walking the object type's fields names the member at fault.
RequestError explain_event_mismatch(const Json& event, const Json& type) {
  const Json* fields = json_member(type, "fields");
  if (!event.is_object()) return validation_error("must be a JournalIngressEvent object", "params.event");
  if (fields != nullptr && fields->is_object()) {
    const Json* extra = json_member(type, "extra");
    if (extra != nullptr && extra->is_boolean() && !extra->get<bool>()) {
      for (auto it = event.begin(); it != event.end(); ++it)
        if (!fields->contains(it.key()))
          return validation_error("unexpected member", "params.event." + shown(it.key()));
    }
    for (auto it = fields->begin(); it != fields->end(); ++it) {
      const Json* value = json_member(event, it.key());
      const Json* required = json_member(*it, "required");
      if (value == nullptr) {
        if (required != nullptr && required->is_boolean() && required->get<bool>())
          return validation_error("missing required member", "params.event." + it.key());
        continue;
      }
      const Json* field_type = json_member(*it, "type");
      if (field_type == nullptr || !catalog_value_matches(*value, *field_type))
        return validation_error("does not match its catalog type", "params.event." + it.key());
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

tl::expected<AppendRequest, RequestError> check_envelope(Json& envelope) {
  if (!envelope.is_object()) return tl::unexpected(validation_error("request is not a JSON object"));
  for (auto it = envelope.begin(); it != envelope.end(); ++it)
    if (!listed(ENVELOPE_MEMBERS, it.key()))
      return tl::unexpected(validation_error("unexpected member", shown(it.key())));
  if (!is_string_equal(json_member(envelope, "protocol"), PROTOCOL))
    return tl::unexpected(validation_error("must be \"vesk.protocol/2\"", "protocol"));
  if (!is_string_equal(json_member(envelope, "type"), "request"))
    return tl::unexpected(validation_error("must be \"request\"", "type"));
  const Json* id = json_member(envelope, "id");
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty() ||
      id->get_ref<const std::string&>().size() > MAX_REQUEST_ID_BYTES)
    return tl::unexpected(validation_error("must be a string of 1 to 128 bytes", "id"));
  if (!is_string_equal(json_member(envelope, "operation"), APPEND_OPERATION))
    return tl::unexpected(validation_error("this server serves only \"session.journal.append\"", "operation"));
  const Json* key = json_member(envelope, "idempotency_key");
  if (key == nullptr || !key->is_string() || key->get_ref<const std::string&>().empty() ||
      key->get_ref<const std::string&>().size() > MAX_IDEMPOTENCY_KEY_BYTES)
    return tl::unexpected(validation_error("must be a string of 1 to 128 bytes", "idempotency_key"));

  Json* params = envelope.contains("params") ? &envelope["params"] : nullptr;
  if (params == nullptr) return tl::unexpected(validation_error("missing required member", "params"));
  if (!params->is_object()) return tl::unexpected(validation_error("must be an object", "params"));
  for (auto it = params->begin(); it != params->end(); ++it)
    if (!listed(PARAMS_MEMBERS, it.key()))
      return tl::unexpected(validation_error("unexpected member", "params." + shown(it.key())));
  for (std::string_view scope : {std::string_view("machine"), std::string_view("session")})
    if (auto error = check_selector(*params, scope)) return tl::unexpected(std::move(*error));
  if (!params->contains("event")) return tl::unexpected(validation_error("missing required member", "params.event"));

  Json& event = (*params)["event"];
  const Json* type = CATALOG.type("JournalIngressEvent");
  VESK_CHECK(type != nullptr, "the catalog has no type JournalIngressEvent");
  if (!catalog_value_matches(event, *type)) return tl::unexpected(explain_event_mismatch(event, *type));

  AppendRequest request;
  request.id = id->get<std::string>();
  request.idempotency_key = key->get<std::string>();
  request.event = std::move(event);
  return request;
}

}  // namespace

RequestError validation_error(std::string reason, std::optional<std::string> field) {
  RequestError error;
  error.code = "validation.invalid";
  error.message = field ? "invalid request: " + *field + ": " + reason : "invalid request: " + reason;
  error.details = Json{{"reason", std::move(reason)}};
  if (field) error.details["field"] = std::move(*field);
  return error;
}

RequestError operation_failed(std::string reason) {
  RequestError error;
  error.code = "operation.failed";
  error.message = "journal append failed: " + reason;
  error.details = Json{{"operation", std::string(APPEND_OPERATION)}, {"reason", std::move(reason)}};
  return error;
}

Json readable_request_id(std::string_view line) {
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < line.size() && is_json_space(line[i])) ++i;
  };
  skip_space();
  if (i >= line.size() || line[i] != '{') return nullptr;
  ++i;
  Json id = nullptr;
  for (;;) {
    skip_space();
    if (i >= line.size() || line[i] != '"') return id;
    const std::size_t key_end = string_token_end(line, i);
    if (key_end == std::string_view::npos) return id;
    const auto key = vesk_tui_core::try_parse_json(line.substr(i, key_end - i));
    i = key_end;
    skip_space();
    if (i >= line.size() || line[i] != ':') return id;
    ++i;
    skip_space();
    if (i >= line.size()) return id;
    const bool is_id = key && key->is_string() && key->get_ref<const std::string&>() == "id";
    // An id string reads on its own, whatever breaks the line after it.
    const std::size_t end = is_id && line[i] == '"' ? string_token_end(line, i) : value_end(line, i);
    if (end == std::string_view::npos) return id;
    if (is_id) {
      auto value = vesk_tui_core::try_parse_json(line.substr(i, end - i));
      id = value ? echoed_id(&*value) : Json(nullptr);
    }
    i = end;
    skip_space();
    if (i >= line.size() || line[i] != ',') return id;
    ++i;
  }
}

CheckedRequest check_append_request(std::string_view line) {
  CheckedRequest checked{Json(nullptr), tl::unexpected(RequestError{})};
  auto parsed = vesk_tui_core::parse_json(line, MAX_REQUEST_DEPTH);
  if (!parsed) {
    checked.id = readable_request_id(line);
    checked.request =
        tl::unexpected(validation_error("request line is not JSON: " + parse_failure_reason(parsed.error().chain())));
    return checked;
  }
  checked.id = echoed_id(json_member(*parsed, "id"));
  checked.request = check_envelope(*parsed);
  return checked;
}

std::string ok_response_line(const Json& id, const Json& result) {
  Json response = {{"id", id}, {"ok", true}, {"protocol", std::string(PROTOCOL)}, {"result", result},
                   {"type", "response"}};
  std::string line = vesk_tui_core::to_compact(response);
  line += '\n';
  return line;
}

std::string error_response_line(const Json& id, const RequestError& error) {
  Json body = {{"code", error.code}, {"message", error.message}, {"retryable", error.retryable},
               {"details", error.details}};
  Json response = {{"error", std::move(body)}, {"id", id}, {"ok", false},
                   {"protocol", std::string(PROTOCOL)}, {"type", "response"}};
  std::string line = vesk_tui_core::to_compact(response);
  line += '\n';
  return line;
}

}  // namespace vesk_tui_server
