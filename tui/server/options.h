#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tui-core/error.h"
#include "tui/server/journal.h"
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
  RotationPolicy rotation;  // --rotate-size, --keep, --keep-days
};

// The server's options as the command line gave them (read by the journal command's one option
// reader): the last value of each, nothing when absent.
struct ServerOptionTexts {
  std::optional<std::string> socket;
  std::optional<std::string> journal;
  std::optional<std::string> read_timeout_ms;
  std::optional<std::string> misbehave;
  std::optional<std::string> fail_first;
  std::optional<std::string> rotate_size;
  std::optional<std::string> keep;
  std::optional<std::string> keep_days;
};

inline constexpr const char* SERVER_USAGE =
    "usage: vesk-tui-journal serve [--socket PATH] [--journal FILE] [--read-timeout-ms N]\n"
    "                              [--rotate-size SIZE] [--keep N] [--keep-days D]\n"
    "                              [--replicate URL [--machine NAME]]\n"
    "                              [--misbehave MODE] [--fail-first N]\n"
    "--socket: default $XDG_RUNTIME_DIR/vesk/journal.sock, or /tmp/vesk-UID/journal.sock without\n"
    "  XDG_RUNTIME_DIR; its folder is created 0700 and refused when not the user's own and private.\n"
    "--journal: default $VESK_TUI_JOURNAL, else $XDG_STATE_HOME/vesk/journal.jsonl (XDG_STATE_HOME\n"
    "  defaults to ~/.local/state). show, tree and doctor read the same journal.\n"
    "--rotate-size: at this size the journal becomes FILE.1 (older ones FILE.2, ...) and a new one\n"
    "  starts; bytes, or with K, M or G (KiB, MiB, GiB); default 64M, 0 never rotates.\n"
    "--keep: rotated files kept, default 8; --keep-days: rotated files older than D days are dropped.\n"
    "--replicate: copy every record, once durable here, into the team's PostgreSQL database: a libpq\n"
    "  connection string or postgresql:// URI without a password (put it in ~/.pgpass, the file\n"
    "  PGPASSFILE names, or PGPASSWORD). Progress is kept in FILE.replicated beside the journal.\n"
    "--machine: the name this machine's records carry there; default the host name.\n"
    "MODE: retryable-error, final-error, close, silent, wrong-id, not-json,\n"
    "      oversized-response, byte-by-byte\n";

// Checks the values given. Fails with a message for the user: a socket or journal absent or
// empty, a count that is not one, an unknown fault mode, a size that is not one, --keep 0.
vesk_tui_core::Result<ServerOptions> server_options(const ServerOptionTexts& given);

}  // namespace vesk_tui_server
