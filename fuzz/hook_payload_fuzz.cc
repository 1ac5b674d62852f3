// Payload bytes through the hook's decoding, normalisation and request line. The first byte picks
// the callback (agent, native event, terminal id or none); the rest is standard input. Every
// payload must give an event of the catalog type JournalIngressEvent in a line the journal server
// accepts, the same line each time, and a secret planted in the payload never reaches the line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui-core/agent_hooks/ingress.h"
#include "tui-core/check.h"
#include "tui-core/digest.h"
#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/match.h"
#include "tui-core/text.h"
#include "tui-core/workspace_registry/journal_extensions/journal_ingress.h"
#include "tui/bin/run.h"
#include "tui/server/request.h"

namespace {

using vesk_tui_core::Json;
using vesk_tui_core::JsonDocument;

struct Callback {
  std::string_view agent;
  std::string_view event;
};

// Sixteen callbacks, one per value of the selector's low four bits; bit 4 adds a terminal id.
// "Input" is the event whose whole payload is replaced.
constexpr Callback CALLBACKS[16] = {
    {"claude-code", "SessionStart"},     {"claude-code", "PreToolUse"},   {"claude-code", "PostToolUse"},
    {"claude-code", "SubagentStart"},    {"claude-code", "SubagentStop"}, {"claude-code", "Input"},
    {"codex", "PreToolUse"},             {"codex", "SubagentStart"},      {"cursor", "beforeShellExecution"},
    {"cursor", "subagentStart"},         {"gemini", "BeforeTool"},        {"gemini", "SessionStart"},
    {"opencode", "session.created"},     {"opencode", "tool.execute.before"},
    {"opencode", "permission.asked"},    {"claude-code", "UserPromptSubmit"},
};
constexpr std::string_view TERMINAL = "term_0123456789abcdef0123456789abcdef";
const vesk_tui_hook::HookIdentity IDENTITY{"request_00112233445566778899aabbccddeeff",
                                           "mutation_00112233445566778899aabbccddeeff"};

// Keys whose string values redaction must remove: sensitive ones, and plain ones that hold free
// text (no preserved suffix such as "id", "path" or "name").
constexpr std::string_view PLANTED_KEYS[] = {"password", "api_key", "prompt", "notes", "message"};

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t salt) {
  std::uint64_t hash = 14695981039346656037ull ^ salt;
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// The containers of `value`, depth first, at most `limit`.
void collect_containers(Json& value, std::vector<Json*>& out, std::size_t limit) {
  if (out.size() >= limit || !(value.is_array() || value.is_object())) return;
  out.push_back(&value);
  if (value.is_array()) {
    for (Json& item : value.items()) collect_containers(item, out, limit);
  } else {
    for (auto& member : value.members()) collect_containers(member.value, out, limit);
  }
}

void plant_in(JsonDocument& document, Json& container, const std::string& secret) {
  if (container.is_array()) {
    container.push_back(document.arena(), document.arena().string(secret));
    return;
  }
  for (std::string_view key : PLANTED_KEYS) container.set(document.arena(), key, document.arena().string(secret));
}

// Plants `secret` in one container picked from the input and in the root. The deep one goes
// first: growing a container moves its own members, never those of its parent.
void plant(JsonDocument& document, const std::string& secret, std::uint64_t pick) {
  std::vector<Json*> containers;
  collect_containers(document.root(), containers, 256);
  if (containers.empty()) return;
  Json* deep = containers[pick % containers.size()];
  if (deep != &document.root()) plant_in(document, *deep, secret);
  plant_in(document, document.root(), secret);
}

std::string hook_line(std::uint8_t selector, std::string_view bytes, const std::string* secret) {
  const Callback& callback = CALLBACKS[selector & 0x0F];
  const std::optional<std::string_view> terminal =
      selector & 0x10 ? std::optional<std::string_view>(TERMINAL) : std::nullopt;
  JsonDocument payload = vesk_tui_hook::decode_hook_payload(JsonDocument(bytes));
  if (secret != nullptr) plant(payload, *secret, fnv1a(bytes, 1));
  auto record = vesk_tui_core::agent_hooks::agent_hook_journal_ingress(callback.agent, callback.event, terminal,
                                                                       std::move(payload));
  VESK_CHECK(record.has_value(), "the normaliser refused a payload: " + record.error().chain());
  JsonDocument event = vesk_tui_core::workspace_registry::journal_extensions::to_json(std::move(*record));
  const Json* type = vesk_tui_core::resource::CATALOG.type("JournalIngressEvent");
  VESK_CHECK(type != nullptr, "the catalog has no JournalIngressEvent");
  VESK_CHECK(vesk_tui_core::resource::catalog_value_matches(event.root(), *type),
             "the event is no JournalIngressEvent: " + vesk_tui_core::to_compact(event.root()));
  std::string line;
  vesk_tui_hook::write_journal_append_request(IDENTITY, std::move(event), line);
  return line;
}

// A marker that no string or key of the decoded payload holds (so only planting can bring it in),
// made of letters and digits, so no JSON escape or syntax can split it in the line.
std::string fresh_secret(std::string_view bytes) {
  const std::string decoded = vesk_tui_core::to_compact(vesk_tui_hook::decode_hook_payload(JsonDocument(bytes)).root());
  for (std::uint64_t salt = 2;; ++salt) {
    const std::uint64_t hash = fnv1a(bytes, salt);
    std::string secret = "SECRET" + vesk_tui_core::hex_lower(reinterpret_cast<const unsigned char*>(&hash), sizeof hash);
    if (decoded.find(secret) == std::string::npos) return secret;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string line = hook_line(selector, bytes, nullptr);
  VESK_CHECK(line == hook_line(selector, bytes, nullptr), "the same payload gave another line");
  VESK_CHECK(vesk_tui_core::is_valid_utf8(line), "the request line is not UTF-8");
  VESK_CHECK(line.find('\n') == line.size() - 1, "the request line is not one line");
  vesk_tui_server::CheckedRequest checked = vesk_tui_server::check_append_request(line);
  VESK_CHECK(checked.request.has_value(), "the server refuses the hook's line: " +
                                              (checked.request ? std::string() : checked.request.error().message()));
  VESK_CHECK(checked.id == IDENTITY.request_id, "the server reads another request id");

  const std::string secret = fresh_secret(bytes);
  const std::string planted = hook_line(selector, bytes, &secret);
  VESK_CHECK(planted.find(secret) == std::string::npos, "a planted secret reached the line: " + planted);
  return 0;
}
