#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui-core/error.h"
#include "tui/server/misbehaviour.h"

namespace vesk_tui_server {

struct ServerOptions {
  std::string socket_path;
  std::string journal_path;
  Misbehaviour misbehaviour = NORMAL;  // a row of MISBEHAVIOURS when --misbehave names one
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
