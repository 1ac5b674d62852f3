#include "tui/journal/team_checkup.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"
#include "tui/team/replication_cursor.h"
#include "tui/team/team_schema.h"

namespace vesk_tui_journal {
namespace {

using ::testing::HasSubstr;

std::string problems(const Checkup& c) {
  std::string all;
  for (const Finding& f : c.findings) all += f.problem + "\n";
  return all;
}

TEST(TeamCheckup, NamesTooFewAndTooManyRightsOfEachRole) {
  vesk_test::PostgresServer server;
  {
    auto db = vesk_team::PgConnection::connect(server.url(), "vesk-test");
    ASSERT_TRUE(db);
    ASSERT_TRUE(vesk_team::prepare_team_schema(*db));
  }
  const std::string columns(vesk_team::TEAM_COLUMNS);
  const std::vector<std::string> writer = {
      "GRANT USAGE ON SCHEMA vesk_journal TO ROLE", "GRANT SELECT ON vesk_journal.schema_version TO ROLE",
      "GRANT INSERT (" + columns + ") ON vesk_journal.records TO ROLE",
      "GRANT SELECT (origin, idempotency_key) ON vesk_journal.records TO ROLE"};
  server.sql({"REVOKE CREATE ON SCHEMA public FROM PUBLIC"});
  static const struct {
    const char* role;
    std::vector<std::string> extra;  // beyond a writer's grants ("ROLE" stands for the role)
    bool writer;
    const char* expected;  // in the findings, or in what is good when `finding` is false
    bool finding;
  } cases[] = {
      {"alice", {"INSERT INTO vesk_journal.writers VALUES ('alice', 'alice-laptop')"}, true,
       "writes the rows of machine alice-laptop", false},
      {"nomachine", {}, true, "has no machine in vesk_journal.writers", true},
      {"greedy", {"INSERT INTO vesk_journal.writers VALUES ('greedy', 'g')", "GRANT UPDATE, SELECT ON vesk_journal.records TO ROLE"},
       true, "may change rows already replicated (UPDATE)", true},
      {"reading", {"INSERT INTO vesk_journal.writers VALUES ('reading', 'r')", "GRANT SELECT ON vesk_journal.records TO ROLE"},
       true, "may both write rows and read every machine's lines", true},
      {"idchooser", {"INSERT INTO vesk_journal.writers VALUES ('idchooser', 'i')", "GRANT INSERT ON vesk_journal.records TO ROLE"},
       true, "may choose a row's id", true},
      {"creator", {"INSERT INTO vesk_journal.writers VALUES ('creator', 'c')", "GRANT CREATE ON SCHEMA public TO ROLE"},
       true, "may create in public", true},
      {"reader", {"GRANT USAGE ON SCHEMA vesk_journal TO ROLE", "GRANT SELECT ON vesk_journal.records, vesk_journal.schema_version TO ROLE"},
       false, "reads the team's rows", false},
  };
  vesk_test::TempDir dir;
  ::setenv("PGPASSFILE", server.password_file("*", "pw").c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    server.create_role(c.role, "pw");
    std::vector<std::string> grants = c.extra;
    if (c.writer) grants.insert(grants.begin(), writer.begin(), writer.end());
    for (std::string& g : grants)
      if (auto at = g.find("ROLE"); at != std::string::npos && g.rfind("INSERT INTO", 0) != 0) g.replace(at, 4, c.role);
    server.sql(grants);
    const Checkup checkup = check_team_database(server.url(c.role), std::nullopt);
    if (c.finding) {
      EXPECT_THAT(problems(checkup), HasSubstr(c.expected));
    } else {
      EXPECT_EQ(problems(checkup), "");
      EXPECT_TRUE(std::any_of(checkup.good.begin(), checkup.good.end(),
                              [&](const std::string& g) { return g.find(c.expected) != std::string::npos; }));
    }
  }
  EXPECT_THAT(problems(check_team_database(server.url(), std::nullopt)), HasSubstr("is a superuser"));

  // The local server's cursor, and a machine name the role does not have.
  const std::string journal = dir.file("journal.jsonl");
  ASSERT_TRUE(vesk_team::write_replication_cursor(vesk_team::replication_cursor_path(journal),
                                                  {"bob-laptop", vesk_team::describe_team_url(server.url("alice")), 42}));
  const Checkup local = check_team_database(server.url("alice"), journal);
  EXPECT_THAT(problems(local), HasSubstr("replicates as \"bob-laptop\" but the role alice is machine \"alice-laptop\""));
  EXPECT_TRUE(std::any_of(local.good.begin(), local.good.end(), [](const std::string& g) {
    return g.find("replicated records up to 42 as \"bob-laptop\"") != std::string::npos;
  }));
  ::unsetenv("PGPASSFILE");

  const Checkup unreachable = check_team_database("host=" + server.socket_dir() + "/gone user=x dbname=y", std::nullopt);
  EXPECT_THAT(problems(unreachable), HasSubstr("cannot reach the team database x@"));
}

}  // namespace
}  // namespace vesk_tui_journal
