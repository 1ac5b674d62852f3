#include "tui/team/team_schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/postgres_server.h"
#include "tui/server/journal_record.h"

namespace vesk_team {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vesk_tui_core::fail;
using vesk_tui_core::Status;

TEST(CheckTeamUrl, RefusesAPasswordOnTheCommandLineAndWhatLibpqCannotRead) {
  static const struct {
    const char* url;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"host=/tmp/x user=vesk dbname=team", nullptr},
      {"postgresql://vesk@db.example.org/team?sslmode=verify-full", nullptr},
      {"postgresql:///team?host=/run/postgresql", nullptr},
      {"postgresql://vesk:s3cret@db.example.org/team", "holds a password"},
      {"host=db user=vesk password=s3cret dbname=team", "holds a password"},
      {"postgresql://db/team?password=s3cret", "holds a password"},
      {"host=db nonsense=1", "not a PostgreSQL connection string"},
      {"host=db user=vesk sslkey=/k sslpassword=s3cret", "holds sslpassword, a secret"},
      {"postgresql://vesk@db/team?sslpassword=s3cret", "holds sslpassword, a secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto checked = check_team_url(c.url);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << checked.error().chain();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_THAT(checked.error().chain(), HasSubstr(c.error));
      EXPECT_THAT(checked.error().chain(), Not(HasSubstr("s3cret")));
    }
  }
  EXPECT_EQ(describe_team_url("postgresql://vesk@db.example.org:6543/team"), "vesk@db.example.org:6543/team");
}

TEST(TeamRow, KeepsTheLineWholeAndNeverHandsTheDatabaseANul) {
  const std::string event =
      R"({"kind":"tool.started","payload":{"adapter":{"id":"claude-code"},"normalized":{"agent_session_id":"s\u0000x",)"
      R"("agent_tree_id":"t1","tool_name":"Bash","cwd":"/w"}}})";
  const std::string line = vesk_tui_server::record_line(event, "key-1", "req-1", 7, "2026-12-15T09:30:00.000Z");
  const std::string text = line.substr(0, line.size() - 1);
  const auto row = team_row("laptop", text);
  ASSERT_TRUE(row) << row.error().chain();
  ASSERT_EQ(row->size(), static_cast<std::size_t>(TEAM_COLUMN_COUNT));
  EXPECT_EQ(*(*row)[0], "laptop");
  EXPECT_EQ(*(*row)[1], "7");
  EXPECT_EQ(*(*row)[2], "key-1");
  EXPECT_EQ(*(*row)[3], "2026-12-15T09:30:00.000Z");
  EXPECT_EQ(*(*row)[4], "claude-code");
  EXPECT_EQ(*(*row)[5], "tool.started");
  EXPECT_EQ(*(*row)[6], "t1");
  EXPECT_FALSE((*row)[7]);
  EXPECT_EQ(*(*row)[9], "s\xEF\xBF\xBDx");
  EXPECT_EQ(*(*row)[12], "Bash");
  EXPECT_EQ(*(*row)[13], text);
  EXPECT_THAT(*(*row)[14], HasSubstr("s\\ufffdx"));
  EXPECT_THAT(*(*row)[14], Not(HasSubstr("\\u0000")));
  EXPECT_FALSE(team_row("laptop", R"({"event":{"kind":"x"},"sequence":"1"})"));
}

TEST(TeamSchema, IsCreatedOnceReadBackAndANewerOneIsRefusedUnchanged) {
  vesk_test::PostgresServer server;
  auto db = PgConnection::connect(server.url(), "vesk-test");
  ASSERT_TRUE(db) << db.error().chain();
  const auto missing = check_team_schema(*db);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().chain(), HasSubstr("no team journal"));
  for (int run = 0; run < 2; ++run) {
    const auto prepared = prepare_team_schema(*db);
    ASSERT_TRUE(prepared) << prepared.error().chain();
  }
  EXPECT_TRUE(check_team_schema(*db));

  // A row with every text a filter could be given goes in and comes back as it was.
  const std::string line = vesk_tui_server::record_line(
      R"({"kind":"agent.turn.started","payload":{"normalized":{"agent_tree_id":"'; DROP TABLE x; --"}}})", "k", "r", 1,
      "2026-12-15T09:30:00.000Z");
  auto row = team_row("m1", line.substr(0, line.size() - 1));
  ASSERT_TRUE(row);
  ASSERT_TRUE(db->exec(team_insert(1), *row));
  auto back = db->exec("SELECT line FROM vesk_journal.records WHERE agent_tree_id = $1", {"'; DROP TABLE x; --"});
  ASSERT_TRUE(back);
  ASSERT_EQ(back->rows(), 1);
  EXPECT_EQ(back->value(0, 0), line.substr(0, line.size() - 1));

  server.sql({"INSERT INTO vesk_journal.schema_version VALUES (3)"});
  for (const auto& outcome : {prepare_team_schema(*db), check_team_schema(*db)}) {
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error().chain(), HasSubstr("schema version 3"));
  }
  EXPECT_EQ(server.sql({"SELECT count(*) FROM vesk_journal.records"}), std::vector<std::string>{"1"});
}

// A batch sent as one array per column lands as the same rows, in the same order, as row by row,
// whatever the text holds; sent again, it adds nothing.
TEST(TeamInsertArrays, LandsTheRowsTeamInsertWouldInOrderAndOnce) {
  vesk_test::PostgresServer server;
  auto db = PgConnection::connect(server.url(), "vesk-test");
  ASSERT_TRUE(db) << db.error().chain();
  ASSERT_TRUE(prepare_team_schema(*db));
  static const char* const TEXTS[] = {
      R"(plain)",       R"(a \"quoted\" word)", R"(back\\slash)", R"({braces}, commas)",
      R"(NULL)",        "",                       R"(\u00e9t\u00e9 \t tab)", R"(\\\")",
  };
  std::vector<PgParams> rows;
  int sequence = 0;
  for (const char* text : TEXTS) {
    const std::string event = std::string(R"({"kind":"tool.started","payload":{"normalized":{"tool_name":")") + text +
                              R"(","agent_tree_id":")" + text + R"("}}})";
    ++sequence;
    const std::string line = vesk_tui_server::record_line(event, "key-" + std::to_string(sequence), "r", sequence,
                                                          "2026-12-15T09:30:00.000Z");
    auto row = team_row("", line.substr(0, line.size() - 1));
    ASSERT_TRUE(row) << row.error().chain();
    rows.push_back(*row);
  }
  auto batch = [&](const std::string& origin) {
    PgParams values;
    for (PgParams row : rows) {
      row[0] = origin;
      values.insert(values.end(), row.begin(), row.end());
    }
    return values;
  };
  ASSERT_TRUE(db->exec(team_insert(rows.size()), batch("by-row")));
  for (int run = 0; run < 2; ++run) {
    auto done = db->exec(TEAM_INSERT_ARRAYS, team_column_arrays(batch("by-array")));
    ASSERT_TRUE(done) << done.error().chain();
  }
  auto stored = [&](const std::string& origin) {
    auto result = db->exec(
        "SELECT ROW(sequence, idempotency_key, recorded_at, agent, kind, agent_tree_id, agent_node_id, "
        "parent_agent_node_id, agent_session_id, root_agent_session_id, parent_agent_session_id, tool_name, line, "
        "record)::text FROM vesk_journal.records WHERE origin = $1 ORDER BY id",
        {origin});
    std::vector<std::string> out;
    for (int i = 0; result && i < result->rows(); ++i) out.emplace_back(result->value(i, 0));
    return out;
  };
  const auto by_row = stored("by-row");
  EXPECT_EQ(by_row.size(), rows.size());
  EXPECT_EQ(stored("by-array"), by_row);
}

TEST(PgConnection, ARefusedLoginIsOneLineWithoutThePassword) {
  vesk_test::PostgresServer server;
  server.create_role("writer", "right-password");
  const std::string pass = server.password_file("writer", "wrong-password");
  ::setenv("PGPASSFILE", pass.c_str(), 1);
  auto db = PgConnection::connect(server.url("writer"), "vesk-test");
  ::unsetenv("PGPASSFILE");
  ASSERT_FALSE(db);
  EXPECT_THAT(db.error().chain(), HasSubstr("password authentication failed"));
  EXPECT_THAT(db.error().chain(), Not(HasSubstr("\n")));
  EXPECT_THAT(db.error().chain(), Not(HasSubstr("wrong-password")));
}

// A journal line of exactly `bytes` bytes, padded in its event's text.
std::string line_of_size(std::size_t bytes, const std::string& key) {
  auto make = [&](std::size_t pad) {
    const std::string event = R"({"kind":"tool.started","payload":{"text":")" + std::string(pad, 'x') + R"("}})";
    const std::string line = vesk_tui_server::record_line(event, key, key, 1, "2026-12-15T09:30:00.000Z");
    return line.substr(0, line.size() - 1);
  };
  const std::size_t bare = make(0).size();
  return make(bytes - bare);
}

// What a writer's session may do, as the README's recipe grants it.
class WriterRole : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owner = PgConnection::connect(server_.url(), "vesk-test");
    ASSERT_TRUE(owner) << owner.error().chain();
    owner_.emplace(std::move(*owner));
    ASSERT_TRUE(prepare_team_schema(*owner_));
    for (const char* role : {"bob", "nobody"}) {
      server_.create_role(role, "secret");
      server_.sql({"GRANT USAGE ON SCHEMA vesk_journal TO " + std::string(role),
                   "GRANT SELECT ON vesk_journal.schema_version TO " + std::string(role),
                   "GRANT INSERT (" + std::string(TEAM_COLUMNS) + ") ON vesk_journal.records TO " + role,
                   "GRANT SELECT (origin, idempotency_key) ON vesk_journal.records TO " + std::string(role)});
    }
    server_.sql({"INSERT INTO vesk_journal.writers (role, origin) VALUES ('bob', 'bob-laptop')"});
    ::setenv("PGPASSFILE", server_.password_file("*", "secret").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("PGPASSFILE"); }

  PgConnection connect(const std::string& role) {
    auto db = PgConnection::connect(server_.url(role), "vesk-test");
    EXPECT_TRUE(db) << db.error().chain();
    return std::move(*db);
  }
  static Status insert(PgConnection& db, const std::string& origin, const std::string& line) {
    auto row = team_row(origin, line);
    if (!row) return fail(row.error());
    auto done = db.exec(team_insert(1), *row);
    if (!done) return fail(done.error());
    return {};
  }

  vesk_test::PostgresServer server_;
  std::optional<PgConnection> owner_;
};

TEST_F(WriterRole, WritesOnlyItsOwnMachinesRowsAndNeverChoosesAnId) {
  PgConnection bob = connect("bob");
  const std::string line = line_of_size(400, "k1");
  EXPECT_TRUE(insert(bob, "bob-laptop", line));
  EXPECT_TRUE(insert(bob, "bob-laptop", line)) << "a record sent again is skipped, as before";
  static const struct {
    const char* role;
    const char* origin;
    const char* refusal;
  } forged[] = {
      {"bob", "alice-laptop", "role bob writes the rows of machine 'bob-laptop' only, not of 'alice-laptop'"},
      {"nobody", "bob-laptop", "role nobody has no machine in vesk_journal.writers"},
  };
  for (const auto& c : forged) {
    PgConnection db = connect(c.role);
    const auto refused = insert(db, c.origin, line_of_size(400, "k2"));
    ASSERT_FALSE(refused) << c.role;
    EXPECT_THAT(refused.error().chain(), HasSubstr(c.refusal));
    EXPECT_EQ(db.last_sqlstate(), "42501") << "refused as a right, never as one bad row to leave out";
  }
  // SET ROLE changes current_user, not who logged in.
  server_.sql({"GRANT bob TO nobody"});
  PgConnection nobody = connect("nobody");
  ASSERT_TRUE(nobody.exec("SET ROLE bob"));
  EXPECT_FALSE(insert(nobody, "bob-laptop", line_of_size(400, "k3")));

  static const char* const beyond_rights[] = {
      "INSERT INTO vesk_journal.records (id, origin, sequence, idempotency_key, agent, kind, line, record) "
      "OVERRIDING SYSTEM VALUE VALUES (9000000000000000000, 'bob-laptop', 9, 'k9', 'a', 'k', '{}', '{}')",
      "SELECT line FROM vesk_journal.records",
      "UPDATE vesk_journal.records SET kind = 'x'",
      "DELETE FROM vesk_journal.records",
      "INSERT INTO vesk_journal.writers VALUES ('nobody', 'alice-laptop')",
  };
  for (const char* sql : beyond_rights) {
    const auto refused = bob.exec(sql);
    EXPECT_FALSE(refused) << sql;
    EXPECT_EQ(bob.last_sqlstate(), "42501") << sql;
  }
  EXPECT_EQ(server_.sql({"SELECT string_agg(origin || '/' || idempotency_key, ',') FROM vesk_journal.records"}),
            std::vector<std::string>{"bob-laptop/k1"});
}

TEST_F(WriterRole, ALineIsBoundedAtItsLimitForEveryone) {
  PgConnection bob = connect("bob");
  EXPECT_TRUE(insert(bob, "bob-laptop", line_of_size(TEAM_MAX_LINE_BYTES, "at-limit")));
  for (PgConnection* db : {&bob, &*owner_}) {
    const auto over = insert(*db, "bob-laptop", line_of_size(TEAM_MAX_LINE_BYTES + 1, "over"));
    ASSERT_FALSE(over);
    EXPECT_THAT(over.error().chain(), HasSubstr("records_line_size"));
    EXPECT_EQ(db->last_sqlstate(), "23514") << "a row fault: the replicator leaves it out alone";
  }
}

TEST_F(WriterRole, AVersionOneDatabaseIsBroughtToVersionTwoByItsOwnerOnlyAndKeepsItsRows) {
  ASSERT_TRUE(insert(*owner_, "old-machine", line_of_size(400, "old")));
  // Version 1 is version 2 without what version 2 added.
  server_.sql({"DROP TRIGGER records_origin ON vesk_journal.records",
               "DROP TRIGGER records_notify ON vesk_journal.records", "DROP TABLE vesk_journal.writers",
               "DROP FUNCTION vesk_journal.check_origin(), vesk_journal.notify_records(), vesk_journal.newest_id()",
               "ALTER TABLE vesk_journal.records DROP CONSTRAINT records_line_size",
               "UPDATE vesk_journal.schema_version SET version = 1"});
  PgConnection bob = connect("bob");
  for (const auto& refused : {prepare_team_schema(bob), check_team_schema(bob)}) {
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().chain(),
                HasSubstr("schema version 1, older than version 2 this vesk-tui-journal uses: the owner of "
                          "vesk_journal.records must run vesk-tui-journal serve --replicate once"));
  }
  const auto migrated = prepare_team_schema(*owner_);
  ASSERT_TRUE(migrated) << migrated.error().chain();
  EXPECT_EQ(server_.sql({"SELECT max(version) FROM vesk_journal.schema_version"}), std::vector<std::string>{"2"});
  EXPECT_EQ(server_.sql({"SELECT string_agg(origin, ',') FROM vesk_journal.records"}),
            std::vector<std::string>{"old-machine"});
  server_.sql({"INSERT INTO vesk_journal.writers (role, origin) VALUES ('bob', 'bob-laptop')"});
  EXPECT_TRUE(check_team_schema(bob));
  EXPECT_FALSE(insert(bob, "old-machine", line_of_size(400, "forged"))) << "the trigger is back";
}

}  // namespace
}  // namespace vesk_team
