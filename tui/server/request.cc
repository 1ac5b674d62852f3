#include "tui/server/request.h"

#include <algorithm>
#include <utility>

#include "tui-core/check.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/text.h"
#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/match.h"

namespace vesk_tui_server {

using vesk_tui_core::json_at;
using vesk_tui_core::json_member;
using vesk_tui_core::JsonArena;
using vesk_tui_core::resource::CATALOG;
using vesk_tui_core::resource::catalog_value_mismatch;
using vesk_tui_core::resource::CatalogMismatch;

namespace {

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

// The server has one machine and one session, both reached by the selector "current".
std::optional<ResourceError> check_selector(const Json& params, std::string_view scope) {
  const Json* selector = json_member(params, scope);
  if (selector == nullptr)
    return validation_error("missing required member", "params." + std::string(scope));
  if (!selector->is_string()) return validation_error("must be a string", "params." + std::string(scope));
  const std::string_view text = selector->str();
  if (text == vesk_tui_core::protocol::CURRENT_SELECTOR) return std::nullopt;
  return ResourceError::make("selector.not_found",
                             "no " + std::string(scope) + " matches the selector " +
                                 vesk_tui_core::to_compact(Json::borrow(shown(text))),
                             string_details({{"scope", scope}, {"selector", shown(text)}}), false);
}

// The catalog type of params.event, as a reference, so that the matcher names it in a refusal.
const Json& journal_ingress_event_type() {
  static const JsonDocument reference = [] {
    VESK_CHECK(CATALOG.type("JournalIngressEvent") != nullptr, "the catalog has no type JournalIngressEvent");
    JsonDocument document;
    JsonArena& arena = document.arena();
    Json& type = document.root() = arena.object();
    type.set(arena, "kind", Json::literal("ref"));
    type.set(arena, "name", Json::literal("JournalIngressEvent"));
    return document;
  }();
  return reference.root();
}

// Names the event's own member at fault, the level a client fixes its event at; a fault further
// down still names that member.
ResourceError event_refusal(const CatalogMismatch& mismatch) {
  if (mismatch.path.empty()) return validation_error(mismatch.reason, "params.event");
  const bool member_itself = mismatch.path.size() == 1 && mismatch.fault != CatalogMismatch::Fault::Value;
  return validation_error(member_itself ? mismatch.reason : "does not match its catalog type",
                          "params.event." + shown(mismatch.path.front()));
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

// The envelope's own members; the id and idempotency key are known to be strings after it.
std::optional<ResourceError> check_envelope(const Json& envelope) {
  auto fault = vesk_tui_core::protocol::check_request_envelope(envelope, APPEND_OPERATION);
  if (!fault) return std::nullopt;
  return validation_error(std::move(fault->reason),
                          fault->member ? std::optional<std::string>(shown(*fault->member)) : std::nullopt);
}

// params: exactly the two selectors and an event of the catalog type JournalIngressEvent.
std::optional<ResourceError> check_params(const Json* params) {
  if (params == nullptr) return validation_error("missing required member", "params");
  if (!params->is_object()) return validation_error("must be an object", "params");
  for (const auto& member : params->members())
    if (std::ranges::find(vesk_tui_core::protocol::APPEND_PARAMS_MEMBERS, member.key()) ==
        vesk_tui_core::protocol::APPEND_PARAMS_MEMBERS.end())
      return validation_error("unexpected member", "params." + shown(member.key()));
  for (std::string_view scope : {std::string_view("machine"), std::string_view("session")})
    if (auto error = check_selector(*params, scope)) return error;
  const Json* event = json_member(*params, "event");
  if (event == nullptr) return validation_error("missing required member", "params.event");
  if (auto mismatch = catalog_value_mismatch(*event, journal_ingress_event_type())) return event_refusal(*mismatch);
  return std::nullopt;
}

tl::expected<AppendRequest, ResourceError> check_request(JsonDocument& document) {
  const Json& envelope = document.root();
  if (auto error = check_envelope(envelope)) return tl::unexpected(std::move(*error));
  if (auto error = check_params(json_member(envelope, "params"))) return tl::unexpected(std::move(*error));
  AppendRequest request;
  request.id = std::string(json_member(envelope, "id")->str());
  request.idempotency_key = std::string(json_member(envelope, "idempotency_key")->str());
  const Json event = *json_at(envelope, {"params", "event"});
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

ResourceError validation_error(std::string reason, std::optional<std::string> field) {
  std::string message = field ? "invalid request: " + *field + ": " + reason : "invalid request: " + reason;
  JsonDocument details =
      field ? string_details({{"field", *field}, {"reason", reason}}) : string_details({{"reason", reason}});
  return ResourceError::make("validation.invalid", std::move(message), std::move(details), false);
}

ResourceError operation_failed(std::string reason) {
  return ResourceError::make("operation.failed", "journal append failed: " + reason,
                             string_details({{"operation", APPEND_OPERATION}, {"reason", reason}}), false);
}

ResourceError journal_unavailable(std::string reason) {
  return ResourceError::make("transport.closed", "journal append failed for now: " + reason,
                             string_details({{"reason", reason}}), true);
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
  JsonDocument document(line);
  if (auto read = document.read(MAX_REQUEST_DEPTH); !read)
    return {readable_request_id(line),
            tl::unexpected(validation_error("request line is not JSON: " + read.error().chain()))};
  std::optional<std::string> id = echoed_id(json_member(document.root(), "id"));
  return {std::move(id), check_request(document)};
}

std::string error_response_line(const std::optional<std::string>& id, const ResourceError& error) {
  return vesk_tui_core::protocol::error_response_line(id, error.code(), error.message(), error.retryable(),
                                                     error.details());
}

}  // namespace vesk_tui_server
