#pragma once

#include <optional>
#include <string>

#include "tui/journal/doctor.h"

// doctor --from URL: whether the team database is reachable, of this program's schema version,
// and whether the role has the rights its use needs and no more; and how far this machine's
// server has replicated.
namespace vesk_tui_journal {

// Connects to `url` and checks it; `journal` (when known) is the local journal, whose replication
// cursor is reported. Every problem is a finding; what works goes to `good`.
Checkup check_team_database(const std::string& url, const std::optional<std::string>& journal);

}  // namespace vesk_tui_journal
