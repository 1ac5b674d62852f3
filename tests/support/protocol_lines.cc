/*
 * Builds request and response lines for tests. A request starts as a sample event, is placed in an
 * envelope, then is written compactly with a line feed. Responses are pasted together as text
 * without escaping, so a test controls each byte, and an id must already be valid JSON string
 * content.
 */
#include "tests/support/protocol_lines.h"

#include "tests/support/json_literal.h"
#include "tui-core/json/json_writer.h"

namespace vesk_test {

using vesk_tui_core::Json;
using vesk_tui_core::JsonDocument;

namespace {

// Ends each response, closing brace and line feed included, so the text before it must finish with
// a comma and leave the object open.
constexpr std::string_view RESPONSE_TAIL = R"("protocol":"vesk.protocol/2","type":"response"})" "\n";

}  // namespace

JsonDocument sample_event(const std::string& kind) {
  // `kind` is pasted in unescaped; a quote or backslash in it would change or break the JSON.
  return json(R"({
    "kind": ")" + kind + R"(",
    "manifest_version": 1,
    "payload": {"adapter": {"id": "claude-code", "version": 1}, "format": "vesk.agent-hook.v1",
                "native": {"cwd": "/w", "session_id": "abc"}, "native_event": "Stop", "normalized": {}},
    "producer_id": "vesk_agent",
    "schema_version": 1,
    "sensitivity": "sensitive",
    "subjects": [{"id": "agenttree_4b08c1afb167544ab76ca333a39aea1d", "kind": "agent_tree"}]
  })");
}

JsonDocument sample_envelope(const std::string& id, const std::string& key, const Json& event) {
  JsonDocument envelope = json(R"({"operation":"session.journal.append","params":{"machine":"current",)"
                               R"("session":"current"},"protocol":"vesk.protocol/2","type":"request"})");
  set_at(envelope, {"id"}, id);
  set_at(envelope, {"idempotency_key"}, key);
  // Copied through the envelope's own arena, because the event belongs to another document.
  set_at(envelope, {"params", "event"}, envelope.arena().copy(event));
  return envelope;
}

std::string request_line(const Json& envelope) {
  std::string line = vesk_tui_core::to_compact(envelope);
  line += '\n';
  return line;
}

std::string request_line(const std::string& id, const std::string& key, const Json& event) {
  return request_line(sample_envelope(id, key, event).root());
}

std::string request_line(const std::string& id, const std::string& key, const JsonDocument& event) {
  return request_line(id, key, event.root());
}

std::string ack_line(std::string_view id) {
  return R"({"id":")" + std::string(id) + R"(","ok":true,)" + std::string(RESPONSE_TAIL);
}

std::string padded_ack_line(std::string_view id, std::size_t total) {
  const std::string head = R"({"id":")" + std::string(id) + R"(","ok":true,"pad":")";
  const std::string tail = R"(",)" + std::string(RESPONSE_TAIL);
  // The pad fills what head and tail leave: for id "a" they take 27 and 50 bytes, so a total of
  // 100 gives 23 x's. Below 77 the unsigned subtraction would wrap.
  return head + std::string(total - head.size() - tail.size(), 'x') + tail;
}

std::string refusal_line(std::string_view id, std::string_view message, std::string_view retryable,
                         std::string_view code) {
  std::string error = "{";
  // An empty code drops the comma along with the member, which keeps the object valid.
  if (!code.empty()) error += R"("code":")" + std::string(code) + R"(",)";
  error += R"("message":")" + std::string(message) + R"(","retryable":)" + std::string(retryable) + "}";
  return R"({"error":)" + error + R"(,"id":")" + std::string(id) + R"(","ok":false,)" + std::string(RESPONSE_TAIL);
}

}  // namespace vesk_test
