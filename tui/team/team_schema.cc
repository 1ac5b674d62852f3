#include "tui/team/team_schema.h"

#include <iterator>
#include <string>
#include <vector>

#include "tui-core/json/json.h"
#include "tui/server/journal_record.h"

namespace vesk_team {

using vesk_tui_core::fail;
using vesk_tui_core::Json;
using vesk_tui_core::json_member;
using vesk_tui_core::json_string_at;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

namespace {

constexpr const char* CREATE_SCHEMA[] = {
    "CREATE SCHEMA IF NOT EXISTS vesk_journal",
    "CREATE TABLE IF NOT EXISTS vesk_journal.schema_version (version integer PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS vesk_journal.records ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " origin text NOT NULL,"
    " sequence bigint NOT NULL,"
    " idempotency_key text NOT NULL,"
    " recorded_at timestamptz,"
    " agent text NOT NULL,"
    " kind text NOT NULL,"
    " agent_tree_id text,"
    " agent_node_id text,"
    " parent_agent_node_id text,"
    " agent_session_id text,"
    " root_agent_session_id text,"
    " parent_agent_session_id text,"
    " tool_name text,"
    " line text NOT NULL,"
    " record jsonb NOT NULL,"
    " UNIQUE (origin, idempotency_key))",
    "CREATE INDEX IF NOT EXISTS records_recorded_at ON vesk_journal.records (recorded_at)",
    "CREATE INDEX IF NOT EXISTS records_origin_sequence ON vesk_journal.records (origin, sequence)",
    "CREATE INDEX IF NOT EXISTS records_tree ON vesk_journal.records (agent_tree_id)",
    "CREATE INDEX IF NOT EXISTS records_session ON vesk_journal.records (agent_session_id)",
    "CREATE INDEX IF NOT EXISTS records_agent ON vesk_journal.records (agent, recorded_at)",
    "INSERT INTO vesk_journal.schema_version (version) VALUES (1) ON CONFLICT DO NOTHING",
};

// Version 1 to 2, run by the owner in the same transaction as CREATE_SCHEMA (so a new database
// gets both). Rows already there stay, unchecked: NOT VALID applies the bound to new rows only.
constexpr const char* MIGRATE_TO_2[] = {
    // Which machine each writing role is: filled by the owner, one row per machine.
    "CREATE TABLE IF NOT EXISTS vesk_journal.writers (role name PRIMARY KEY, origin text NOT NULL UNIQUE)",
    // session_user, not current_user: SET ROLE cannot make a writer another machine. The owner
    // (and a superuser) may write any origin; it owns the table and could drop the trigger anyway.
    // Once per statement over its new rows, so a batch of a thousand costs one check.
    "CREATE OR REPLACE FUNCTION vesk_journal.check_origin() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
    " SET search_path = pg_catalog, pg_temp AS $fn$"
    " DECLARE allowed text; forged text;"
    " BEGIN"
    "  IF pg_catalog.pg_has_role(session_user, (SELECT c.relowner FROM pg_catalog.pg_class c WHERE c.oid = TG_RELID),"
    "                            'USAGE') THEN RETURN NULL; END IF;"
    "  SELECT w.origin INTO allowed FROM vesk_journal.writers w WHERE w.role = session_user;"
    "  IF allowed IS NULL THEN"
    "   RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = pg_catalog.format("
    "    'role %s has no machine in vesk_journal.writers: the owner adds it with"
    " INSERT INTO vesk_journal.writers VALUES (%L, ''MACHINE'')', session_user, session_user);"
    "  END IF;"
    "  SELECT n.origin INTO forged FROM new_rows n WHERE n.origin IS DISTINCT FROM allowed LIMIT 1;"
    "  IF FOUND THEN"
    "   RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = pg_catalog.format("
    "    'role %s writes the rows of machine %L only, not of %L (see vesk_journal.writers)',"
    "    session_user, allowed, forged);"
    "  END IF;"
    "  RETURN NULL;"
    " END $fn$",
    "DROP TRIGGER IF EXISTS records_origin ON vesk_journal.records",
    "CREATE TRIGGER records_origin AFTER INSERT ON vesk_journal.records REFERENCING NEW TABLE AS new_rows"
    " FOR EACH STATEMENT EXECUTE FUNCTION vesk_journal.check_origin()",
    // A role's own machine, for doctor: writers may not read the table that says it.
    "CREATE OR REPLACE FUNCTION vesk_journal.writer_origin() RETURNS text LANGUAGE sql STABLE SECURITY DEFINER"
    " SET search_path = pg_catalog, pg_temp AS $fn$"
    " SELECT w.origin FROM vesk_journal.writers w WHERE w.role = session_user $fn$",
    // Followers LISTEN: one notification per inserting transaction (a replicator's batch), sent
    // when it commits, so a wait shows as soon as it is in the table.
    "CREATE OR REPLACE FUNCTION vesk_journal.notify_records() RETURNS trigger LANGUAGE plpgsql"
    " SET search_path = pg_catalog, pg_temp AS $fn$"
    " BEGIN PERFORM pg_catalog.pg_notify('vesk_journal_records', ''); RETURN NULL; END $fn$",
    "DROP TRIGGER IF EXISTS records_notify ON vesk_journal.records",
    "CREATE TRIGGER records_notify AFTER INSERT ON vesk_journal.records FOR EACH STATEMENT"
    " EXECUTE FUNCTION vesk_journal.notify_records()",
    // What the identity has handed out: followers start from it, since max(id) is whatever id the
    // owner wrote, however far ahead.
    "CREATE OR REPLACE FUNCTION vesk_journal.newest_id() RETURNS bigint LANGUAGE sql STABLE SECURITY DEFINER"
    " SET search_path = pg_catalog, pg_temp AS $fn$"
    " SELECT coalesce(pg_catalog.pg_sequence_last_value("
    "  pg_catalog.pg_get_serial_sequence('vesk_journal.records', 'id')::pg_catalog.regclass), 0) $fn$",
};

// The version the database holds, 0 when it has no team journal yet.
Result<int> schema_version(PgConnection& db) {
  auto table = db.exec("SELECT pg_catalog.to_regclass('vesk_journal.schema_version') IS NOT NULL");
  if (!table) return fail(table.error());
  if (table->value(0, 0) != "t") return 0;
  auto version = db.exec("SELECT coalesce(max(version), 0) FROM vesk_journal.schema_version");
  if (!version) return fail(version.error());
  return std::stoi(std::string(version->value(0, 0)));
}

Status known_version(int version) {
  if (version > TEAM_SCHEMA_VERSION)
    return fail("the database's team journal is of schema version " + std::to_string(version) +
                ", newer than version " + std::to_string(TEAM_SCHEMA_VERSION) +
                " this vesk-tui-journal knows: upgrade vesk-tui-journal; the database is left as it is");
  return {};
}

std::string older_version(int version) {
  return "the database's team journal is of schema version " + std::to_string(version) + ", older than version " +
         std::to_string(TEAM_SCHEMA_VERSION) +
         " this vesk-tui-journal uses: the owner of vesk_journal.records must run vesk-tui-journal serve "
         "--replicate once, which brings it to version " + std::to_string(TEAM_SCHEMA_VERSION) + " (its rows stay)";
}

// Whether the session's role owns the records table (or may act as its owner).
Result<bool> owns_records(PgConnection& db) {
  auto owner = db.exec(
      "SELECT pg_catalog.pg_has_role(session_user, c.relowner, 'USAGE') FROM pg_catalog.pg_class c "
      "WHERE c.oid = pg_catalog.to_regclass('vesk_journal.records')");
  if (!owner) return fail(owner.error());
  return owner->rows() == 1 && owner->value(0, 0) == "t";
}

std::string line_size_check() {
  return "ALTER TABLE vesk_journal.records ADD CONSTRAINT records_line_size CHECK (pg_catalog.octet_length(line) <= " +
         std::to_string(TEAM_MAX_LINE_BYTES) + " AND pg_catalog.pg_column_size(record) <= " +
         std::to_string(2 * TEAM_MAX_LINE_BYTES) + ") NOT VALID";
}

// Text a column can hold: PostgreSQL text never holds NUL, so a NUL a record carries reads as U+FFFD.
std::string column_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return out;
}

// The line as jsonb takes it: jsonb refuses the escape \u0000, so it becomes \ufffd there (the
// `line` column keeps the bytes).
std::string jsonb_text(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      if (line.compare(i, 6, "\\u0000") == 0) {
        out += "\\ufffd";
        i += 5;
      } else {
        out += line[i];
        out += line[++i];
      }
      continue;
    }
    out += line[i];
  }
  return out;
}

}  // namespace

Status prepare_team_schema(PgConnection& db) {
  auto version = schema_version(db);
  if (!version) return fail(version.error());
  if (*version >= TEAM_SCHEMA_VERSION) return known_version(*version);
  if (*version != 0) {
    // Only the owner can alter the table; a writer says who must, once, instead of failing on it.
    auto owner = owns_records(db);
    if (!owner) return fail(owner.error());
    if (!*owner) return fail(older_version(*version));
  }
  if (auto begun = db.exec("BEGIN"); !begun) return fail(begun.error());
  auto run = [&]() -> Status {
    // Two servers that find no schema at once: the second waits here, then finds it made.
    if (auto locked = db.exec("SELECT pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtext('vesk_journal.schema'))");
        !locked)
      return fail(locked.error());
    auto now = schema_version(db);
    if (!now) return fail(now.error());
    if (*now >= TEAM_SCHEMA_VERSION) return known_version(*now);
    if (*now == 0)
      for (const char* statement : CREATE_SCHEMA)
        if (auto made = db.exec(statement); !made)
          return fail("cannot create the team journal: " + made.error().chain());
    std::vector<std::string> statements(std::begin(MIGRATE_TO_2), std::end(MIGRATE_TO_2));
    statements.push_back("ALTER TABLE vesk_journal.records DROP CONSTRAINT IF EXISTS records_line_size");
    statements.push_back(line_size_check());
    // The table holds the one version the schema is.
    statements.push_back("DELETE FROM vesk_journal.schema_version WHERE version < 2");
    statements.push_back("INSERT INTO vesk_journal.schema_version (version) VALUES (2) ON CONFLICT DO NOTHING");
    for (const std::string& statement : statements)
      if (auto made = db.exec(statement); !made)
        return fail("cannot bring the team journal to schema version 2: " + made.error().chain());
    return {};
  };
  auto made = run();
  if (!made) {
    (void)db.exec("ROLLBACK");
    return made;
  }
  if (auto committed = db.exec("COMMIT"); !committed) return fail(committed.error());
  return {};
}

Status check_team_schema(PgConnection& db) {
  auto version = schema_version(db);
  if (!version) return fail(version.error());
  if (*version == 0)
    return fail("the database holds no team journal (no schema vesk_journal): a journal server started with "
                "--replicate creates it");
  if (*version < TEAM_SCHEMA_VERSION) return fail(older_version(*version));
  return known_version(*version);
}

std::string team_insert(std::size_t rows) {
  std::string sql = "INSERT INTO " + std::string(TEAM_RECORDS) + " (" + std::string(TEAM_COLUMNS) + ") VALUES ";
  int parameter = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    sql += row == 0 ? "(" : ", (";
    for (int column = 0; column < TEAM_COLUMN_COUNT; ++column)
      sql += (column == 0 ? "$" : ", $") + std::to_string(++parameter);
    sql += ")";
  }
  return sql + " ON CONFLICT (origin, idempotency_key) DO NOTHING";
}

const std::string_view TEAM_INSERT_ARRAYS =
    "INSERT INTO vesk_journal.records (origin, sequence, idempotency_key, recorded_at, agent, kind, agent_tree_id, "
    "agent_node_id, parent_agent_node_id, agent_session_id, root_agent_session_id, parent_agent_session_id, "
    "tool_name, line, record) "
    "SELECT * FROM ROWS FROM ("
    "pg_catalog.unnest($1::pg_catalog.text[]), pg_catalog.unnest($2::pg_catalog.int8[]), "
    "pg_catalog.unnest($3::pg_catalog.text[]), "
    "pg_catalog.unnest($4::pg_catalog.timestamptz[]), "
    "pg_catalog.unnest($5::pg_catalog.text[]), pg_catalog.unnest($6::pg_catalog.text[]), "
    "pg_catalog.unnest($7::pg_catalog.text[]), pg_catalog.unnest($8::pg_catalog.text[]), "
    "pg_catalog.unnest($9::pg_catalog.text[]), pg_catalog.unnest($10::pg_catalog.text[]), "
    "pg_catalog.unnest($11::pg_catalog.text[]), pg_catalog.unnest($12::pg_catalog.text[]), "
    "pg_catalog.unnest($13::pg_catalog.text[]), pg_catalog.unnest($14::pg_catalog.text[]), "
    "pg_catalog.unnest($15::pg_catalog.jsonb[])) "
    "ON CONFLICT (origin, idempotency_key) DO NOTHING";

PgParams team_column_arrays(const PgParams& values) {
  PgParams arrays(TEAM_COLUMN_COUNT, std::string("{"));
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string& array = *arrays[i % TEAM_COLUMN_COUNT];
    if (i >= static_cast<std::size_t>(TEAM_COLUMN_COUNT)) array += ',';
    if (!values[i]) {
      array += "NULL";
      continue;
    }
    // An array element in double quotes escapes only its quotes and backslashes.
    array += '"';
    for (char c : *values[i]) {
      if (c == '"' || c == '\\') array += '\\';
      array += c;
    }
    array += '"';
  }
  for (auto& array : arrays) *array += '}';
  return arrays;
}

Result<PgParams> team_row(std::string_view origin, std::string_view line) {
  auto record = vesk_tui_server::read_record(line);
  if (!record) return fail(record.error());
  if (!record->idempotency_key) return fail("not a journal record: it has no idempotency_key");
  const Json& event = record->event();
  const auto kind = json_string_at(event, {"kind"});
  if (!kind) return fail("not a journal record: the event has no kind string");
  auto text = [](std::optional<std::string_view> value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return column_text(*value);
  };
  const Json* normalized = nullptr;
  if (const Json* payload = json_member(event, "payload")) normalized = json_member(*payload, "normalized");
  auto field = [&](std::string_view key) -> std::optional<std::string> {
    if (normalized == nullptr) return std::nullopt;
    const Json* value = json_member(*normalized, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return column_text(value->str());
  };
  PgParams row;
  row.reserve(TEAM_COLUMN_COUNT);
  row.push_back(column_text(origin));
  row.push_back(std::to_string(record->sequence));
  row.push_back(column_text(*record->idempotency_key));
  row.push_back(record->recorded_at.empty() ? std::nullopt : std::optional<std::string>(record->recorded_at));
  row.push_back(text(json_string_at(event, {"payload", "adapter", "id"})).value_or(std::string()));
  row.push_back(column_text(*kind));
  for (std::string_view key : {"agent_tree_id", "agent_node_id", "parent_agent_node_id", "agent_session_id",
                               "root_agent_session_id", "parent_agent_session_id", "tool_name"})
    row.push_back(field(key));
  row.push_back(column_text(line));
  row.push_back(jsonb_text(line));
  return row;
}

}  // namespace vesk_team
