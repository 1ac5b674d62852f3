#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tui-core/error.h"

// How far a journal has been copied into a team database: a small file beside the journal,
// replaced whole after each batch the database committed.
namespace vesk_team {

struct ReplicationCursor {
  std::string origin;    // the --machine name the rows carry
  std::string database;  // where they went, as describe_team_url shows it
  std::uint64_t sequence = 0;  // the last record the database holds, with all before it
};

// FILE.replicated beside the journal FILE.
std::string replication_cursor_path(const std::string& journal_path);

// The cursor at `path`; nothing when there is no file. Fails when it cannot be read or is not one,
// and when another user owns it or group or others may write it.
vesk_tui_core::Result<std::optional<ReplicationCursor>> read_replication_cursor(const std::string& path);

// Writes `cursor` to `path` (mode 0600) through a temporary file that is synced and renamed over
// it, so that a crash leaves the old cursor or the new one, never a mix.
vesk_tui_core::Status write_replication_cursor(const std::string& path, const ReplicationCursor& cursor);

}  // namespace vesk_team
