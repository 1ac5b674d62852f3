#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tui-core/error.h"
#include "tui-core/json/json.h"
#include "tui-core/protocol.h"
#include "tui/bin/exchange.h"
#include "tui/bin/host.h"

namespace vesk_tui_hook {

inline constexpr std::size_t MAX_HOOK_PAYLOAD_BYTES = 1'048'576;
using vesk_tui_core::protocol::MAX_REQUEST_LINE_BYTES;

// The validated command-line arguments, exactly as given.
struct Args {
  std::string agent_source;
  std::string native_event;
};

// One hook callback: skip tests, environment, payload, normalisation, request, exchange. Takes
// the process's environment, input and random bytes from `host`, and its connections and time
// from `exchange_env`. Fails with the one message the hook prints.
vesk_tui_core::Status run(const Args& args, Host& host, ExchangeEnv& exchange_env);

// Reads the payload document made over the bytes of standard input: its root becomes {} for no
// bytes, the JSON value they hold, else a {"data", "encoding": "utf8"} wrapper, else a
// {"data", "encoding": "base64"} wrapper. The bytes are not copied.
vesk_tui_core::JsonDocument decode_hook_payload(vesk_tui_core::JsonDocument input);

// The request id ("request_" + hex) and idempotency key ("mutation_" + the same hex).
struct HookIdentity {
  std::string request_id;
  std::string idempotency_key;
};

// Appends the compact request line for `event` (a document whose root is a journal event object;
// the envelope is built in it) and one line feed to `out`.
void write_journal_append_request(const HookIdentity& identity, vesk_tui_core::JsonDocument event, std::string& out);

}  // namespace vesk_tui_hook
