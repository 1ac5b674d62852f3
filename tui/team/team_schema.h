#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tui-core/error.h"
#include "tui/team/pg.h"

// The team's tables: one row per journal record, from every machine, in a schema of their own.
namespace vesk_team {

// The schema version this program writes and reads. A database that holds a newer one is refused,
// never altered: a newer program may have changed what the rows mean.
inline constexpr int TEAM_SCHEMA_VERSION = 2;

// The longest journal line a row may carry; the table refuses a longer one, and readers skip one
// (a row written before the bound) with a note.
inline constexpr std::size_t TEAM_MAX_LINE_BYTES = 8u << 20;

// Where the tables live; readers and writers name them through these.
inline constexpr std::string_view TEAM_SCHEMA = "vesk_journal";
inline constexpr std::string_view TEAM_RECORDS = "vesk_journal.records";
// The channel the table notifies once per transaction that inserted rows (LISTEN it).
inline constexpr std::string_view TEAM_CHANNEL = "vesk_journal_records";

// The columns team_row fills, in its order. `id` (the order rows arrived in, for followers) is
// the table's own.
inline constexpr std::string_view TEAM_COLUMNS =
    "origin, sequence, idempotency_key, recorded_at, agent, kind, agent_tree_id, agent_node_id, "
    "parent_agent_node_id, agent_session_id, root_agent_session_id, parent_agent_session_id, tool_name, "
    "line, record";
inline constexpr int TEAM_COLUMN_COUNT = 15;

// Creates the schema, its tables and indexes when the database has none, under a lock so that two
// servers starting at once do not race; brings an older version to this one when the user owns
// it (rows stay); checks the version otherwise. Version 2 ties each writing role to its machine
// (vesk_journal.writers, checked by a trigger on session_user) and bounds a row's line. Fails with
// one line when the version is newer than TEAM_SCHEMA_VERSION, older and the user is not its
// owner, or the user may not create or read it.
vesk_tui_core::Status prepare_team_schema(PgConnection& db);

// For readers, who create nothing: fails with one line when the database holds no team journal or
// one of another version than this program's.
vesk_tui_core::Status check_team_schema(PgConnection& db);

// The statement that inserts `rows` rows of team_row's values ($1, $2, ... row after row). A
// record already there (sent again after a lost answer or a restart) is left as it is: at least
// once, and once in the table.
std::string team_insert(std::size_t rows);

// The same insert for any number of rows as one statement of TEAM_COLUMN_COUNT parameters: each
// column's values (team_row's, row after row, in `values`) as one array, unnested in order. Its
// text stays the same whatever the batch, and the server parses 15 parameters rather than 15 per
// row.
extern const std::string_view TEAM_INSERT_ARRAYS;
PgParams team_column_arrays(const PgParams& values);

// The values of TEAM_COLUMNS for one journal line written on `origin`: the line whole (`line`,
// byte for byte) and as jsonb (`record`), and the fields the views filter on. Fails when the line
// is not a record the server writes (it must carry its sequence and idempotency key).
vesk_tui_core::Result<PgParams> team_row(std::string_view origin, std::string_view line);

}  // namespace vesk_team
