#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui-core/error.h"

namespace vesk_tui_server {

// How the server answers; every mode but `normal` is a fault for testing a client.
enum class Misbehaviour {
  normal,
  retryable_error,     // answers ok false with a retryable error; records nothing
  final_error,         // answers ok false with a final error; records nothing
  close,               // reads the request, closes without a byte; records nothing
  silent,              // reads the request, never answers, holds the connection; records nothing
  wrong_id,            // records the event, acknowledges under another request id
  not_json,            // answers a line that is not JSON; records nothing
  oversized_response,  // records the event, acknowledges in a line of more than 16 MiB
  byte_by_byte,        // records the event, writes the acknowledgement one byte per write
};

struct ServerOptions {
  std::string socket_path;
  std::string journal_path;
  Misbehaviour misbehaviour = Misbehaviour::normal;
  // The first this many requests get a retryable error and record nothing; later ones are served.
  std::uint64_t fail_first = 0;
  // A connection that sends no complete line within this time is closed.
  std::uint32_t read_timeout_ms = 10000;
  bool help = false;
};

inline constexpr const char* SERVER_USAGE =
    "usage: vesk-tui-journal serve --socket PATH --journal FILE [--read-timeout-ms N]\n"
    "                              [--misbehave MODE] [--fail-first N]\n"
    "MODE: retryable-error, final-error, close, silent, wrong-id, not-json,\n"
    "      oversized-response, byte-by-byte\n";

// Reads the command line (without the program name). Fails with a message for the user.
vesk_tui_core::Result<ServerOptions> parse_server_options(const std::vector<std::string>& args);

}  // namespace vesk_tui_server
