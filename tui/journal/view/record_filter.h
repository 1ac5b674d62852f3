#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui-core/error.h"
#include "tui/journal/view/journal_line.h"

namespace vesk_tui_journal {

// Which records a view shows. Each list given must have a match (any one of its values); the
// lists themselves must all hold. An empty filter matches every record.
struct RecordFilter {
  std::vector<std::string> agents = {};    // the agent, by its source or its one name (claude-code for claude)
  std::vector<std::string> kinds = {};     // the kind, exactly or as a dotted prefix ("agent.turn")
  std::vector<std::string> sessions = {};  // agent_session_id, root_agent_session_id or
                                           // parent_agent_session_id, whole or its beginning
  std::vector<std::string> trees = {};     // agent_tree_id, whole or its beginning
  std::vector<std::string> tools = {};     // tool_name, whole, in any case of ASCII letters
  std::optional<std::int64_t> since_ms = {};  // recorded at or after; a line without a time never matches
  std::optional<std::int64_t> until_ms = {};  // recorded at or before; likewise
};

// True when `kind` is `pattern` or starts with `pattern` and a dot: "agent.turn" matches
// "agent.turn.started" but not "agent.turnover".
bool kind_matches(std::string_view kind, std::string_view pattern);

bool record_matches(const RecordFilter& filter, const JournalLine& line);

// record_matches, and for the server's usage records also a kind of the filter that names them:
// they are no agent's events, and a table of events lists them only when asked.
bool record_listed(const RecordFilter& filter, const JournalLine& line);

// A time given on the command line, in ms since the Unix epoch: an RFC 3339 date-time, a date
// (YYYY-MM-DD, midnight UTC), or an age before `now_ms`: a number and s, m, h or d ("90s", "10m",
// "2h", "1d"). Fails with what the forms are.
vesk_tui_core::Result<std::int64_t> parse_time_option(std::string_view text, std::int64_t now_ms);

}  // namespace vesk_tui_journal
