#include "tui/journal/team_checkup.h"

#include <string_view>

#include "tui-core/text.h"
#include "tui/team/pg.h"
#include "tui/team/replication_cursor.h"
#include "tui/team/team_schema.h"

namespace vesk_tui_journal {

namespace {

// Rights no machine's role should hold, as (privilege query, what it lets the role do). Each is
// asked of the role that logged in; a superuser or the table's owner holds them all.
constexpr struct {
  std::string_view sql;
  std::string_view lets;
} TOO_MUCH[] = {
    {"has_table_privilege('vesk_journal.records', 'UPDATE')", "change rows already replicated (UPDATE)"},
    {"has_table_privilege('vesk_journal.records', 'DELETE')", "delete rows (DELETE)"},
    {"has_table_privilege('vesk_journal.records', 'TRUNCATE')", "empty the table (TRUNCATE)"},
    {"has_column_privilege('vesk_journal.records', 'id', 'INSERT')", "choose a row's id (INSERT on id)"},
    {"has_table_privilege('vesk_journal.writers', 'INSERT') OR has_table_privilege('vesk_journal.writers', 'UPDATE')",
     "say which machine a role is (vesk_journal.writers)"},
    {"has_schema_privilege('vesk_journal', 'CREATE')", "create objects in vesk_journal"},
    {"has_schema_privilege('public', 'CREATE')",
     "create in public, where an operator could run in others' queries (REVOKE CREATE ON SCHEMA public FROM PUBLIC)"},
};

const char* const ROLE_FIX =
    "give each machine a role of its own with only the grants the README's \"For a team\" recipe lists";

}  // namespace

Checkup check_team_database(const std::string& url, const std::optional<std::string>& journal) {
  Checkup checkup;
  const std::string name = vesk_team::describe_team_url(url);
  auto db = vesk_team::PgConnection::connect(url, "vesk-tui-journal doctor");
  if (!db) {
    checkup.findings.push_back({"cannot reach the team database " + name + ": " + db.error().chain(),
                                "check the URL, the network, and the role's line in ~/.pgpass"});
    return checkup;
  }
  checkup.good.push_back("the team database " + name + " answers");
  if (auto known = vesk_team::check_team_schema(*db); !known) {
    checkup.findings.push_back({"the team database " + name + ": " + known.error().chain(),
                                "as its owner, run vesk-tui-journal serve --replicate once"});
    return checkup;
  }
  checkup.good.push_back("its schema is version " + std::to_string(vesk_team::TEAM_SCHEMA_VERSION));

  auto role = db->exec(
      "SELECT session_user, r.rolsuper, pg_has_role(session_user, c.relowner, 'USAGE'), "
      "has_any_column_privilege('vesk_journal.records', 'INSERT'), "
      "has_column_privilege('vesk_journal.records', 'line', 'SELECT'), "
      "vesk_journal.writer_origin() "
      "FROM pg_roles r, pg_class c WHERE r.rolname = session_user AND c.oid = 'vesk_journal.records'::regclass");
  if (!role || role->rows() != 1) {
    checkup.findings.push_back({"cannot read the rights of the role on " + name + ": " +
                                    (role ? std::string("no such role") : role.error().chain()),
                                ROLE_FIX});
    return checkup;
  }
  const std::string user(role->value(0, 0));
  const bool superuser = role->value(0, 1) == "t";
  const bool owner = role->value(0, 2) == "t";
  const bool inserts = role->value(0, 3) == "t";
  const bool reads = role->value(0, 4) == "t";
  const std::optional<std::string> machine =
      role->is_null(0, 5) ? std::nullopt : std::optional<std::string>(role->value(0, 5));
  if (superuser || owner) {
    checkup.findings.push_back({"the role " + user + " is " + (superuser ? "a superuser" : "the team journal's owner") +
                                    ": it may write any machine's rows and change the table",
                                ROLE_FIX});
  } else {
    for (const auto& right : TOO_MUCH) {
      auto held = db->exec("SELECT " + std::string(right.sql));
      if (held && held->value(0, 0) == "t")
        checkup.findings.push_back({"the role " + user + " may " + std::string(right.lets), ROLE_FIX});
    }
    if (inserts && reads)
      checkup.findings.push_back({"the role " + user + " may both write rows and read every machine's lines",
                                  "a machine's role needs SELECT on (origin, idempotency_key) only; read as another"});
    if (inserts && !machine)
      checkup.findings.push_back({"the role " + user + " has no machine in vesk_journal.writers, so every row it sends "
                                      "is refused",
                                  "as the owner: INSERT INTO vesk_journal.writers VALUES ('" + user + "', 'MACHINE')"});
    if (inserts && machine) checkup.good.push_back("the role " + user + " writes the rows of machine " + *machine);
    if (!inserts && reads) checkup.good.push_back("the role " + user + " reads the team's rows");
    if (!inserts && !reads)
      checkup.findings.push_back({"the role " + user + " may neither read nor write vesk_journal.records",
                                  "grant it what the README's recipe lists for a reader or a machine"});
  }

  if (journal) {
    const std::string path = vesk_team::replication_cursor_path(*journal);
    auto cursor = vesk_team::read_replication_cursor(path);
    if (!cursor) {
      checkup.findings.push_back({"the replication cursor " + path + ": " + cursor.error().chain(),
                                  "remove it; the server sends the journal again, and the database skips what it holds"});
    } else if (!*cursor) {
      checkup.good.push_back("the local journal has not been replicated (no " + path + ")");
    } else {
      const auto& c = **cursor;
      checkup.good.push_back("the local server replicated records up to " + std::to_string(c.sequence) + " as " +
                             vesk_tui_core::debug_text(c.origin) + " to " + vesk_tui_core::escape_unprintable(c.database));
      if (machine && c.origin != *machine && c.database == name)
        checkup.findings.push_back({"the local server replicates as " + vesk_tui_core::debug_text(c.origin) +
                                        " but the role " + user + " is machine " + vesk_tui_core::debug_text(*machine),
                                    "give serve --machine " + *machine + ", or the owner corrects vesk_journal.writers"});
    }
  }
  return checkup;
}

}  // namespace vesk_tui_journal
