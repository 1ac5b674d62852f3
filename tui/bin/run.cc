/*
 * Turns one agent hook callback into one journal append request and sends it. A run with nothing
 * to record only drains its input, up to a limit, and never connects. Otherwise the input passes
 * through a chain of documents: raw bytes, decoded payload, journal record, event, request line. A
 * failing step returns at once, so the exchange starts only with a complete line. The payload sits
 * in a static buffer that its document refers to, so the buffer must stay untouched until the line
 * is written.
 */
#include "tui/bin/run.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "tui-core/agent_hooks/ingress.h"
#include "tui-core/digest.h"
#include "tui-core/protocol_envelope.h"
#include "tui-core/text.h"
#include "tui/bin/exchange.h"

namespace vesk_tui_hook {
namespace {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Json;
using vesk_tui_core::JsonArena;
using vesk_tui_core::JsonDocument;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

// The extra byte tells a payload of exactly 1048576 bytes from a longer one: a count of 1048577
// means too long.
constexpr std::size_t READ_LIMIT = MAX_HOOK_PAYLOAD_BYTES + 1;

// Reads and drops the payload of a run that records nothing, so the agent never meets a closed pipe.
Status drain_hook_input(Host& host) {
  char buffer[64 * 1024];
  std::size_t total = 0;
  while (total < READ_LIMIT) {
    const std::size_t want = std::min(sizeof buffer, READ_LIMIT - total);
    auto n = host.read_stdin(buffer, want);
    if (!n) return fail(std::move(n.error()));
    total += *n;
    // read_stdin stops early only at the end of input, so a short count ends the loop without
    // another read.
    if (*n < want) break;  // end of input
  }
  return {};
}

Result<HookIdentity> allocate_hook_identity(Host& host) {
  unsigned char bytes[16];
  if (auto got = host.random_bytes(bytes, sizeof bytes); !got)
    return fail(Error("allocate hook identity: " + got.error().message()));
  const std::string hex = vesk_tui_core::hex_lower(bytes, sizeof bytes);
  return HookIdentity{"request_" + hex, "mutation_" + hex};
}

}  // namespace

JsonDocument decode_hook_payload(JsonDocument input) {
  JsonArena& arena = input.arena();
  const std::string_view bytes = input.bytes();
  if (bytes.empty()) {
    input.root() = arena.object();
    return input;
  }
  if (input.read()) return input;
  // A failed read leaves the bytes as they were: the wrapper can hold them without a copy.
  Json wrapper = arena.object();
  if (vesk_tui_core::is_valid_utf8(bytes)) {
    wrapper.set(arena, "data", Json::borrow(bytes));
    wrapper.set(arena, "encoding", Json::literal("utf8"));
  } else {
    // The encoded text is a temporary, so it goes into the arena; borrowing suits only bytes that
    // the document itself refers to.
    wrapper.set(arena, "data", arena.string(vesk_tui_core::base64_encode(bytes)));
    wrapper.set(arena, "encoding", Json::literal("base64"));
  }
  input.root() = wrapper;
  return input;
}

void write_journal_append_request(const HookIdentity& identity, JsonDocument event, std::string& out) {
  JsonArena& arena = event.arena();
  vesk_tui_core::protocol::write_request_line(arena, identity.request_id, vesk_tui_core::protocol::APPEND_OPERATION,
                                              vesk_tui_core::protocol::append_params(arena, event.root()),
                                              identity.idempotency_key, out);
}

Status run(const Args& args, Host& host, ExchangeEnv& exchange_env) {
  const auto grok = host.env("GROK_HOOK_EVENT");
  // An empty value counts as unset, and other sources are recorded even when it is set.
  if ((args.agent_source == "claude" || args.agent_source == "cursor") && grok && !grok->empty()) {
    return drain_hook_input(host);
  }
  const auto socket_path = host.env("VESK_TUI_SOCKET");
  if (!socket_path || socket_path->empty()) return drain_hook_input(host);

  std::optional<std::string_view> terminal_id = host.env("VESK_TUI_TERMINAL_ID");
  // An unusable id counts as unset and does not fail the run; other values go on to the ingress
  // step, which can reject them.
  if (terminal_id && (terminal_id->empty() || !vesk_tui_core::is_valid_utf8(*terminal_id))) terminal_id.reset();

  // One buffer at the limit, never grown, in the program's zeroed data: no allocation, and pages
  // are only touched as input fills them.
  static char input[READ_LIMIT];
  // The buffer is shared by all calls, so runs must not overlap; only the first *read bytes belong
  // to this one.
  auto read = host.read_stdin(input, READ_LIMIT);
  if (!read) return fail(std::move(read.error()));
  if (*read > MAX_HOOK_PAYLOAD_BYTES) return fail("agent hook payload exceeds 1048576 bytes");
  const std::size_t input_size = *read;
  JsonDocument payload = decode_hook_payload(JsonDocument::over_static_buffer(input, input_size));

  auto record = vesk_tui_core::agent_hooks::agent_hook_journal_ingress(args.agent_source, args.native_event,
                                                                       terminal_id, std::move(payload));
  if (!record) return fail(std::move(record.error()));
  JsonDocument event = vesk_tui_core::workspace_registry::journal_extensions::to_json(std::move(*record));

  auto identity = allocate_hook_identity(host);
  if (!identity) return fail(std::move(identity.error()));

  std::string line;
  // Redaction mostly shrinks a payload; the envelope and record add a few hundred bytes.
  line.reserve(input_size + 4096);
  write_journal_append_request(*identity, std::move(event), line);
  if (line.size() > MAX_REQUEST_LINE_BYTES) return fail("agent hook request exceeds the 4 MiB protocol limit");

  return send_journal_append(exchange_env, *socket_path, line, identity->request_id);
}

}  // namespace vesk_tui_hook
