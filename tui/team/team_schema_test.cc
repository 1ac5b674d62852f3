#include "tui/team/team_schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/postgres_server.h"
#include "tui/server/journal_record.h"

namespace vesk_team {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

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

}  // namespace
}  // namespace vesk_team
