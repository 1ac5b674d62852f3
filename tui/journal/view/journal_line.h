#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tui-core/error.h"

namespace vesk_tui_journal {

// One journal line as the views use it: plain fields, so that filtering, tables and trees never
// touch JSON. The line's own text is kept for --json, which prints lines unchanged.
struct JournalLine {
  std::uint64_t line_number = 0;  // in the file, from 1
  std::string text;               // without its line feed
  std::uint64_t sequence = 0;
  std::string recorded_at;                     // as the line carries it; empty in older lines
  std::optional<std::int64_t> recorded_at_ms;  // the same instant, ms since the Unix epoch
  std::string kind;                            // event.kind
  std::string agent;                           // event.payload.adapter.id, or empty
  std::string native_event;                    // event.payload.native_event, or empty
  // The string members of event.payload.normalized: session ids, tool name, working directory,
  // the agent tree fields. Members of other types are left out.
  std::map<std::string, std::string, std::less<>> normalized;
  // The machine that recorded it, for a line read from a team database; empty for the local journal.
  std::string origin = {};
  // event.payload.native.notification_type, which redaction keeps: what an agent's notification
  // is about decides whether it is a dialog.
  std::string notification_type = {};
  // event.payload.native.properties.status.type (opencode's session.status: busy, retry, idle),
  // which redaction keeps: the agent's own word on whether it works.
  std::string status_type = {};

  // The normalized member `key`, or the empty text when the line has none.
  std::string_view field(std::string_view key) const {
    auto it = normalized.find(key);
    return it == normalized.end() ? std::string_view() : std::string_view(it->second);
  }
};

// Reads one journal line (without its line feed). Fails, saying what is wrong, when it is not JSON
// or not a record of the expected shape: an object with a decimal string `sequence` and an object
// `event` with a string `kind`, and, when present, a `recorded_at` string in RFC 3339. The payload
// may be of any shape (another producer's events): missing parts leave their fields empty.
vesk_tui_core::Result<JournalLine> read_journal_line(std::string_view text, std::uint64_t line_number);

}  // namespace vesk_tui_journal
