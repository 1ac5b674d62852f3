// The journal server with --replicate, run as a child process against a real PostgreSQL: what
// reaches the team database, and what the local journal does meanwhile.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include <libpq-fe.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/client.h"
#include "tests/support/files.h"
#include "tests/support/postgres_server.h"
#include "tests/support/programs.h"
#include "tests/support/protocol_lines.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "tui-core/json/json_writer.h"
#include "tui/server/journal_record.h"
#include "tui/team/team_schema.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using vesk_test::PostgresServer;
using vesk_test::read_lines;
using vesk_test::ServerProcess;
using vesk_test::TempDir;

// "k" and 7 give "k7" (appended, so that GCC 12 sees no overlapping copy).
std::string numbered(std::string prefix, long long n) {
  prefix += std::to_string(n);
  return prefix;
}

// Appends record `key` through the server's socket; true when it was acknowledged.
bool append(const ServerProcess& server, const std::string& key) {
  const std::string response =
      vesk_test::exchange(server.socket(), vesk_test::request_line("request-" + key, key, vesk_test::sample_event()));
  return response.find("\"ok\":true") != std::string::npos;
}

std::string count_sql(const std::string& where = "true") {
  return "SELECT count(*) FROM vesk_journal.records WHERE " + where;
}

// The first column of the query's single row; "" while the table does not exist or the server is away.
std::string query(const PostgresServer& pg, const std::string& sql) {
  try {
    auto rows = pg.sql({sql});
    return rows.empty() ? "" : rows[0];
  } catch (const std::exception&) {
    return "";
  }
}

// Waits (bounded) until `sql` answers `expected`; returns the last answer.
std::string wait_for(const PostgresServer& pg, const std::string& sql, const std::string& expected,
                     std::chrono::seconds limit = 40s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    if ((last = query(pg, sql)) == expected) return last;
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Waits (bounded) until the server's standard error holds `what`.
std::string wait_for_err(const ServerProcess& server, const std::string& what, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && server.err().find(what) == std::string::npos)
    std::this_thread::sleep_for(20ms);
  return server.err();
}

// A journal of `n` records written as the server writes them, for a server to open.
void write_journal(const std::string& path, int n) {
  const std::string event = vesk_tui_core::to_compact(vesk_test::sample_event().root());
  std::ofstream out(path, std::ios::trunc);
  for (int i = 1; i <= n; ++i)
    out << vesk_tui_server::record_line(event, numbered("pre-", i), numbered("r", i),
                                        static_cast<std::uint64_t>(i), "2026-12-15T09:30:00.000Z");
  out.close();
  ::chmod(path.c_str(), 0600);
}

// Sets an environment variable for the servers this test starts, and takes it back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST(Replication, TwoMachinesReplicateIntoOneDatabaseEachRecordOnceUnderItsOrigin) {
  PostgresServer pg;
  TempDir a, b;
  ServerProcess alpha(a, {"--replicate", pg.url(), "--machine", "alpha"});
  ServerProcess beta(b, {"--replicate", pg.url(), "--machine", "beta"});
  ASSERT_TRUE(alpha.ready()) << alpha.err();
  ASSERT_TRUE(beta.ready()) << beta.err();
  for (int i = 1; i <= 30; ++i) {
    ASSERT_TRUE(append(alpha, numbered("a-", i)));
    if (i <= 20) {
      ASSERT_TRUE(append(beta, numbered("b-", i)));
    }
  }
  // The same key on both machines is two records.
  ASSERT_TRUE(append(alpha, "shared-key"));
  ASSERT_TRUE(append(beta, "shared-key"));
  EXPECT_EQ(wait_for(pg, count_sql(), "52"), "52") << alpha.err() << beta.err();
  EXPECT_EQ(query(pg, "SELECT string_agg(origin || ':' || n || ':' || lo || '-' || hi, ',' ORDER BY origin) FROM "
                      "(SELECT origin, count(*) n, min(sequence) lo, max(sequence) hi FROM vesk_journal.records "
                      "GROUP BY origin) t"),
            "alpha:31:1-31,beta:21:1-21");
  EXPECT_EQ(query(pg, count_sql("origin = 'alpha' AND idempotency_key LIKE 'b-%'")), "0");
  // Each row carries its journal line byte for byte.
  const auto lines = read_lines(alpha.journal());
  ASSERT_EQ(lines.size(), 31u);
  EXPECT_EQ(query(pg, "SELECT line FROM vesk_journal.records WHERE origin = 'alpha' AND sequence = 7"), lines[6]);
  EXPECT_EQ(query(pg, "SELECT record->'event'->>'kind' FROM vesk_journal.records WHERE origin = 'beta' LIMIT 1"),
            "agent.turn.completed");
  EXPECT_EQ(alpha.stop(SIGTERM), 0);
  struct stat st {};
  ASSERT_EQ(::stat((alpha.journal() + ".replicated").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(vesk_test::read_file(alpha.journal() + ".replicated"), HasSubstr("sequence 31\n"));
}

// A role that may only add rows of its machine, with the schema made beforehand by its owner, as
// the README says.
void least_privilege_writer(const PostgresServer& pg, const std::string& machine = "laptop") {
  pg.create_role("writer", "writer-password");
  pg.sql({"CREATE SCHEMA vesk_journal"});
  // The tables come from the program itself, run once by the owner.
  TempDir owner_dir;
  {
    ServerProcess owner(owner_dir, {"--replicate", pg.url(), "--machine", "owner"});
    EXPECT_TRUE(owner.ready()) << owner.err();
    wait_for(pg, "SELECT count(*) FROM vesk_journal.schema_version", "1");
  }
  pg.sql({"GRANT USAGE ON SCHEMA vesk_journal TO writer", "GRANT SELECT ON vesk_journal.schema_version TO writer",
          "GRANT INSERT (" + std::string(vesk_team::TEAM_COLUMNS) + ") ON vesk_journal.records TO writer",
          "GRANT SELECT (origin, idempotency_key) ON vesk_journal.records TO writer",
          "INSERT INTO vesk_journal.writers (role, origin) VALUES ('writer', '" + machine + "')"});
}

TEST(Replication, TheDatabaseStoppedMidLoadGetsEveryRecordOnceWhenItReturns) {
  PostgresServer pg;
  least_privilege_writer(pg);
  ScopedEnv pass("PGPASSFILE", pg.password_file("writer", "writer-password"));
  TempDir dir;
  ServerProcess server(dir, {"--replicate", pg.url("writer"), "--machine", "laptop"});
  ASSERT_TRUE(server.ready()) << server.err();
  int acknowledged = 0;
  for (int i = 1; i <= 40; ++i) acknowledged += append(server, numbered("k", i));
  pg.stop();
  // The local journal keeps recording while the database is away.
  for (int i = 41; i <= 200; ++i) acknowledged += append(server, numbered("k", i));
  EXPECT_EQ(acknowledged, 200);
  EXPECT_EQ(read_lines(server.journal()).size(), 200u);
  const std::string down = wait_for_err(server, "stopped:");
  pg.start();
  EXPECT_EQ(wait_for(pg, count_sql(), "200"), "200") << server.err();
  EXPECT_EQ(query(pg, "SELECT count(DISTINCT idempotency_key) FROM vesk_journal.records"), "200");
  EXPECT_EQ(query(pg, "SELECT max(sequence) - min(sequence) FROM vesk_journal.records"), "199");
  const std::string err = wait_for_err(server, "resumed");
  EXPECT_EQ(occurrences(err, "stopped:"), 1u) << err;
  EXPECT_EQ(occurrences(err, "resumed"), 1u) << err;
  EXPECT_THAT(err, HasSubstr("vesk-tui-journal: replication to writer@" + pg.socket_dir() + ":5432/postgres stopped: "));
  EXPECT_THAT(err, Not(HasSubstr("writer-password")));
  EXPECT_EQ(query(pg, count_sql("origin = 'owner'")), "0");
}

TEST(Replication, AServerKilledWhileReplicatingLosesNothingAndDoublesNothingOnRestart) {
  PostgresServer pg;
  TempDir dir;
  constexpr int RECORDS = 30000;
  write_journal(dir.file("journal.jsonl"), RECORDS);
  std::string seen;
  {
    ServerProcess server(dir, {"--replicate", pg.url(), "--machine", "m"});
    ASSERT_TRUE(server.ready()) << server.err();
    // Killed while batches are still going in.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = query(pg, count_sql());
      if (!seen.empty() && seen != "0") break;
      std::this_thread::sleep_for(5ms);
    }
    server.stop(SIGKILL);
  }
  ASSERT_FALSE(seen.empty());
  const std::string before_restart = query(pg, count_sql());
  EXPECT_LT(std::stoi(before_restart), RECORDS) << "the kill came too late to test anything";
  ServerProcess again(dir, {"--replicate", pg.url(), "--machine", "m"});
  ASSERT_TRUE(again.ready()) << again.err();
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(append(again, numbered("after-", i)));
  const std::string total = std::to_string(RECORDS + 10);
  EXPECT_EQ(wait_for(pg, count_sql(), total), total) << again.err();
  EXPECT_EQ(query(pg, "SELECT count(DISTINCT sequence) FROM vesk_journal.records"), total);
  EXPECT_EQ(query(pg, "SELECT max(sequence) FROM vesk_journal.records"), total);
}

TEST(Replication, FollowsRotationsAndSaysOnceWhatRetentionRemovedBeforeItWasSent) {
  PostgresServer pg;
  TempDir dir;
  {
    ServerProcess server(dir, {"--replicate", pg.url(), "--machine", "m", "--rotate-size", "4K", "--keep", "100"});
    ASSERT_TRUE(server.ready()) << server.err();
    for (int i = 1; i <= 30; ++i) ASSERT_TRUE(append(server, numbered("a", i)));
    pg.stop();
    for (int i = 31; i <= 120; ++i) ASSERT_TRUE(append(server, numbered("a", i)));
    pg.start();
    EXPECT_EQ(wait_for(pg, count_sql(), "120"), "120") << server.err();
    EXPECT_TRUE(std::ifstream(server.journal() + ".3").good()) << "the journal rotated several times";
    EXPECT_EQ(query(pg, "SELECT count(DISTINCT sequence) FROM vesk_journal.records"), "120");
    EXPECT_THAT(server.err(), Not(HasSubstr("removed")));
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  // Restarted keeping one rotated file while the database is away: what rotated out of reach is
  // named once, and the rest still arrives.
  pg.stop();
  ServerProcess server(dir, {"--replicate", pg.url(), "--machine", "m", "--rotate-size", "4K", "--keep", "1"});
  ASSERT_TRUE(server.ready()) << server.err();
  for (int i = 121; i <= 240; ++i) ASSERT_TRUE(append(server, numbered("a", i)));
  pg.start();
  EXPECT_EQ(wait_for(pg, "SELECT max(sequence) FROM vesk_journal.records", "240"), "240") << server.err();
  const std::string err = wait_for_err(server, "before they were replicated");
  EXPECT_EQ(occurrences(err, "before they were replicated"), 1u) << err;
  EXPECT_THAT(err, HasSubstr("records 121 to "));
  const std::string held = query(pg, count_sql());
  EXPECT_LT(std::stoi(held), 240);
  EXPECT_EQ(query(pg, "SELECT count(*) FROM (SELECT sequence FROM vesk_journal.records GROUP BY sequence "
                      "HAVING count(*) > 1) t"),
            "0");
}

TEST(Replication, ARefusedLoginOrANewerSchemaIsOneLineAndTheLocalJournalKeepsRecording) {
  static const struct {
    const char* note;
    bool wrong_password;
    bool newer_schema;
    const char* expected;
  } cases[] = {
      {"wrong password", true, false, "password authentication failed for user \"writer\""},
      {"newer schema", false, true, "schema version 3, newer than version 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    PostgresServer pg;
    pg.create_role("writer", "writer-password");
    pg.sql({"GRANT CREATE ON DATABASE postgres TO writer"});
    if (c.newer_schema)
      pg.sql({"CREATE SCHEMA vesk_journal", "CREATE TABLE vesk_journal.schema_version (version integer PRIMARY KEY)",
              "INSERT INTO vesk_journal.schema_version VALUES (3)", "GRANT USAGE ON SCHEMA vesk_journal TO writer",
              "GRANT SELECT ON vesk_journal.schema_version TO writer"});
    ScopedEnv pass("PGPASSFILE", pg.password_file("writer", c.wrong_password ? "not-the-password" : "writer-password"));
    TempDir dir;
    ServerProcess server(dir, {"--replicate", pg.url("writer"), "--machine", "m"});
    ASSERT_TRUE(server.ready()) << server.err();
    for (int i = 1; i <= 20; ++i) ASSERT_TRUE(append(server, numbered("k", i)));
    EXPECT_EQ(read_lines(server.journal()).size(), 20u);
    const std::string err = wait_for_err(server, c.expected);
    // Held for more than a retry: still one line.
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(server.stop(SIGTERM), 0);
    const std::string all = server.err();
    EXPECT_EQ(occurrences(all, c.expected), 1u) << all;
    EXPECT_EQ(occurrences(all, "replication to"), 1u) << all;
    EXPECT_THAT(all, Not(HasSubstr("-password")));
    EXPECT_EQ(query(pg, "SELECT to_regclass('vesk_journal.records') IS NULL"), "t");
    if (c.newer_schema) {
      EXPECT_EQ(query(pg, "SELECT string_agg(version::text, ',') FROM vesk_journal.schema_version"), "3");
    }
  }
}

// A machine's role that claims another machine's name: the database refuses every row, the server
// says why in one line, and no record is lost: once the owner puts the right name in the table,
// they all arrive.
TEST(Replication, AForgedOriginIsRefusedInOneLineAndItsRecordsWaitUntilTheOwnerAllowsThem) {
  PostgresServer pg;
  least_privilege_writer(pg, "bob-laptop");
  ScopedEnv pass("PGPASSFILE", pg.password_file("writer", "writer-password"));
  TempDir dir;
  ServerProcess server(dir, {"--replicate", pg.url("writer"), "--machine", "alice-laptop"});
  ASSERT_TRUE(server.ready()) << server.err();
  for (int i = 1; i <= 20; ++i) ASSERT_TRUE(append(server, numbered("k", i)));
  const std::string refusal = "role writer writes the rows of machine 'bob-laptop' only, not of 'alice-laptop'";
  wait_for_err(server, refusal);
  // Held for more than a retry: still one line, and nothing left out.
  std::this_thread::sleep_for(1600ms);
  EXPECT_EQ(query(pg, count_sql()), "0");
  const std::string err = server.err();
  EXPECT_EQ(occurrences(err, refusal), 1u) << err;
  EXPECT_EQ(occurrences(err, "replication to"), 1u) << err;
  EXPECT_EQ(occurrences(err, "left out"), 0u) << err;
  pg.sql({"UPDATE vesk_journal.writers SET origin = 'alice-laptop' WHERE role = 'writer'"});
  EXPECT_EQ(wait_for(pg, count_sql("origin = 'alice-laptop'"), "20"), "20") << server.err();
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// A database of the first schema version: a machine's server says in one line that the owner
// must run once; the owner's brings it to the new version, keeping its rows.
TEST(Replication, AnOlderSchemaIsBroughtUpByTheOwnersServerAndRefusedByAWritersInOneLine) {
  PostgresServer pg;
  least_privilege_writer(pg, "laptop");
  pg.sql({"INSERT INTO vesk_journal.records (origin, sequence, idempotency_key, agent, kind, line, record) "
          "VALUES ('old', 1, 'old-1', 'a', 'k', '{}', '{}')",
          "DROP TRIGGER records_origin ON vesk_journal.records", "DROP TRIGGER records_notify ON vesk_journal.records",
          "DROP TABLE vesk_journal.writers",
          "DROP FUNCTION vesk_journal.check_origin(), vesk_journal.notify_records(), vesk_journal.newest_id()",
          "ALTER TABLE vesk_journal.records DROP CONSTRAINT records_line_size",
          "UPDATE vesk_journal.schema_version SET version = 1"});
  ScopedEnv pass("PGPASSFILE", pg.password_file("writer", "writer-password"));
  TempDir dir;
  {
    ServerProcess writer(dir, {"--replicate", pg.url("writer"), "--machine", "laptop"});
    ASSERT_TRUE(writer.ready()) << writer.err();
    ASSERT_TRUE(append(writer, "k1"));
    const std::string says = "older than version 2 this vesk-tui-journal uses: the owner of vesk_journal.records must "
                             "run vesk-tui-journal serve --replicate once";
    wait_for_err(writer, says);
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(occurrences(writer.err(), says), 1u) << writer.err();
    EXPECT_EQ(writer.stop(SIGTERM), 0);
  }
  TempDir owner_dir;
  {
    ServerProcess owner(owner_dir, {"--replicate", pg.url(), "--machine", "owner"});
    ASSERT_TRUE(owner.ready()) << owner.err();
    EXPECT_EQ(wait_for(pg, "SELECT max(version) FROM vesk_journal.schema_version", "2"), "2") << owner.err();
  }
  pg.sql({"INSERT INTO vesk_journal.writers (role, origin) VALUES ('writer', 'laptop')"});
  ServerProcess writer(dir, {"--replicate", pg.url("writer"), "--machine", "laptop"});
  ASSERT_TRUE(writer.ready()) << writer.err();
  EXPECT_EQ(wait_for(pg, count_sql("origin = 'laptop'"), "1"), "1") << writer.err();
  EXPECT_EQ(query(pg, count_sql("origin = 'old'")), "1");
}

TEST(Replication, ACursorKeptForAnotherMachineOrJournalStartsOverAndDoublesNothing) {
  PostgresServer pg;
  TempDir dir;
  // Appends keys PREFIX1..PREFIXn and waits until `machine` has `rows` rows.
  auto run = [&](const std::string& machine, const std::string& prefix, int n, int rows) {
    ServerProcess server(dir, {"--replicate", pg.url(), "--machine", machine});
    EXPECT_TRUE(server.ready()) << server.err();
    for (int i = 1; i <= n; ++i) EXPECT_TRUE(append(server, numbered(prefix, i)));
    EXPECT_EQ(wait_for(pg, count_sql("origin = '" + machine + "'"), std::to_string(rows)), std::to_string(rows))
        << server.err();
    EXPECT_EQ(server.stop(SIGTERM), 0);
    return server.err();
  };
  EXPECT_THAT(run("first", "a", 5, 5), Not(HasSubstr("cursor")));
  // Renamed: the journal goes to the database again under the new name, from its start.
  EXPECT_THAT(run("second", "b", 3, 8), HasSubstr("was kept for \"first\""));
  // A new journal under the same name: its sequences start again, so the cursor is past its end.
  ASSERT_EQ(::unlink(dir.file("journal.jsonl").c_str()), 0);
  EXPECT_THAT(run("second", "c", 2, 10), HasSubstr("is past the journal's last record (0)"));
  EXPECT_EQ(query(pg, count_sql("origin = 'first'")), "5");
  EXPECT_EQ(query(pg, "SELECT string_agg(idempotency_key, ',' ORDER BY id) FROM vesk_journal.records "
                      "WHERE origin = 'second' AND sequence <= 2"),
            "a1,a2,c1,c2");
}

// A cursor another user planted beside the journal (in a shared folder) would have replication
// skip every record up to its sequence: it is ignored, said, and the journal sent from its start.
TEST(Replication, ACursorAnotherUserOwnsIsIgnoredAndTheJournalSentWhole) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root, to plant a cursor another user owns";
  PostgresServer pg;
  // A cursor of this database's own making, to copy: the forgery is valid in every other way.
  TempDir other;
  {
    ServerProcess server(other, {"--replicate", pg.url(), "--machine", "laptop"});
    ASSERT_TRUE(server.ready()) << server.err();
    ASSERT_TRUE(append(server, "other-1"));
    ASSERT_EQ(wait_for(pg, count_sql(), "1"), "1") << server.err();
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  std::string cursor = vesk_test::read_file(other.file("journal.jsonl.replicated"));
  ASSERT_NE(cursor.find("sequence 1\n"), std::string::npos) << cursor;
  cursor.replace(cursor.find("sequence 1\n"), 11, "sequence 5\n");
  ASSERT_EQ(::unlink(other.file("journal.jsonl.replicated").c_str()), 0);
  ASSERT_EQ(query(pg, "DELETE FROM vesk_journal.records RETURNING 1"), "1");

  TempDir dir;
  write_journal(dir.file("journal.jsonl"), 5);
  const std::string planted = dir.file("journal.jsonl.replicated");
  std::ofstream(planted) << cursor;
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  ServerProcess server(dir, {"--replicate", pg.url(), "--machine", "laptop"});
  ASSERT_TRUE(server.ready()) << server.err();
  EXPECT_EQ(wait_for(pg, count_sql("origin = 'laptop'"), "5"), "5") << server.err();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_THAT(server.err(), HasSubstr(planted + " belongs to another user, who could make replication skip records: "
                                                "it is ignored; replicating the journal from its oldest record"));
}

TEST(Replication, ARowTheDatabaseRefusesIsLeftOutOnceAndHoldsNothingBack) {
  PostgresServer pg;
  TempDir dir;
  ServerProcess server(dir, {"--replicate", pg.url(), "--machine", "m"});
  ASSERT_TRUE(server.ready()) << server.err();
  EXPECT_EQ(wait_for(pg, "SELECT count(*) FROM vesk_journal.schema_version", "1"), "1");
  pg.sql({"ALTER TABLE vesk_journal.records ADD CONSTRAINT no_poison CHECK (idempotency_key <> 'poison')"});
  for (const char* key : {"k1", "k2", "poison", "k3"}) ASSERT_TRUE(append(server, key));
  EXPECT_EQ(wait_for(pg, "SELECT max(sequence) FROM vesk_journal.records", "4"), "4") << server.err();
  EXPECT_EQ(query(pg, "SELECT string_agg(idempotency_key, ',' ORDER BY sequence) FROM vesk_journal.records"),
            "k1,k2,k3");
  ASSERT_TRUE(append(server, "k4"));
  EXPECT_EQ(wait_for(pg, count_sql(), "4"), "4");
  const std::string err = server.err();
  EXPECT_EQ(occurrences(err, "record 3 is left out of the team database"), 1u) << err;
  EXPECT_THAT(err, HasSubstr("no_poison"));
  EXPECT_EQ(occurrences(err, "stopped:"), 0u) << err;
}

TEST(Replication, NeitherAnAppendNorAStopWaitsForADatabaseThatHangs) {
  PostgresServer pg;
  TempDir dir;
  auto server = std::make_unique<ServerProcess>(dir, std::vector<std::string>{"--replicate", pg.url(), "--machine", "m"});
  ASSERT_TRUE(server->ready()) << server->err();
  ASSERT_TRUE(append(*server, "k0"));
  ASSERT_EQ(wait_for(pg, count_sql(), "1"), "1");
  // Another session holds the table: every insert waits behind it, for as long as it likes.
  PGconn* holder = PQconnectdb(pg.url().c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  for (const char* sql : {"BEGIN", "LOCK TABLE vesk_journal.records IN ACCESS EXCLUSIVE MODE"}) {
    PGresult* result = PQexec(holder, sql);
    ASSERT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(holder);
    PQclear(result);
  }
  // An append that waited would miss the client's 5-second read and count as refused.
  for (int i = 1; i <= 50; ++i) ASSERT_TRUE(append(*server, numbered("k", i)));
  EXPECT_EQ(read_lines(server->journal()).size(), 51u);
  // A stop that waited would be killed after 10 s, which is no exit status 0.
  EXPECT_EQ(server->stop(SIGTERM), 0) << server->err();
  server.reset();
  PQfinish(holder);
  // What the stuck insert held goes in when the server comes back.
  ServerProcess again(dir, {"--replicate", pg.url(), "--machine", "m"});
  ASSERT_TRUE(again.ready()) << again.err();
  EXPECT_EQ(wait_for(pg, count_sql(), "51"), "51") << again.err();
}

TEST(Replication, ServeRefusesAPasswordOnTheCommandLineAndABadMachineName) {
  static const struct {
    std::vector<std::string> options;
    const char* expected;
  } cases[] = {
      {{"--replicate", "postgresql://writer:s3cret@db.example.org/team"}, "~/.pgpass"},
      {{"--replicate", "host=db user=writer password=s3cret"}, "PGPASSWORD"},
      {{"--replicate", "host=db", "--machine", ""}, "--machine needs a name"},
      {{"--replicate", "host=db", "--machine", "lap\x1b[2Jtop"}, "printable"},
      {{"--replicate", "host=db", "--machine", " laptop"}, "white space"},
      {{"--replicate", "host=db", "--machine", std::string(129, 'm')}, "at most 128 bytes"},
      {{"--machine", "laptop"}, "it needs --replicate URL"},
      {{"--replicate", "host=db nonsense=1"}, "not a PostgreSQL connection string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TempDir dir;
    std::vector<std::string> args = {"serve", "--socket", dir.file("s.sock"), "--journal", dir.file("journal.jsonl")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const vesk_test::Finished done = vesk_test::run_journal(args);
    EXPECT_EQ(done.exit_status, 2) << done.err;
    EXPECT_THAT(done.err, HasSubstr(c.expected));
    EXPECT_THAT(done.err, Not(HasSubstr("s3cret")));
    EXPECT_FALSE(std::ifstream(dir.file("journal.jsonl")).good()) << "nothing started";
  }
}

}  // namespace
