// Whole-program tests of show, tree and notify with --from: the fixture sessions recorded through
// the built hook and server, their journal lines put in a real PostgreSQL as two machines'
// journal servers put them (team_row), then the views run as a user runs them.
#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/agent_sessions.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/postgres_server.h"
#include "tests/support/programs.h"
#include "tests/support/server_process.h"
#include "tui/team/team_schema.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using vesk_test::agent_sessions;
using vesk_test::ChildProcess;
using vesk_test::Command;
using vesk_test::Finished;
using vesk_test::read_file;
using vesk_test::read_lines;
using vesk_test::run_hook;
using vesk_test::run_journal;
using vesk_test::run_session_step;
using vesk_test::ServerProcess;
using vesk_test::SessionStep;
using vesk_test::TempDir;

const std::string FIXTURES = std::string(VESK_FIXTURES_DIR) + "/agents/";

// One session of each agent with a sub-agent, then a wait for approval.
const std::vector<SessionStep> SESSION = agent_sessions({"claude-code", "codex"});

// The SEQ column of show's table, one number per row, after `skip` columns before it.
std::vector<std::string> sequences_of(const std::string& table) {
  std::vector<std::string> sequences;
  std::istringstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  static const std::regex row(R"((?:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}|-) +(\d+)  )");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, row)) sequences.push_back(m[1]);
  }
  return sequences;
}

// The first column of each row of show's table (after its header).
std::vector<std::string> machines_of(const std::string& table) {
  std::vector<std::string> machines;
  std::istringstream in(table);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) machines.push_back(line.substr(0, line.find(' ')));
  return machines;
}

class TeamViews : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << server_.err();
    for (const auto& step : SESSION) {
      Finished hook = run_session_step(step, server_.socket());
      ASSERT_EQ(hook.exit_status, 0) << step.payload << ": " << hook.err;
    }
    lines_ = read_lines(server_.journal());
    ASSERT_EQ(lines_.size(), SESSION.size());
    auto db = vesk_team::PgConnection::connect(database_.url(), "vesk-test");
    ASSERT_TRUE(db) << db.error().chain();
    db_.emplace(std::move(*db));
    ASSERT_TRUE(vesk_team::prepare_team_schema(*db_));
    // Two machines that recorded the same sessions: the same tree ids, never one tree.
    for (const std::string& line : lines_) {
      insert("laptop", line);
      insert("build-01", line);
    }
  }
  void insert(const std::string& origin, const std::string& line) {
    auto row = vesk_team::team_row(origin, line);
    ASSERT_TRUE(row) << row.error().chain();
    auto done = db_->exec(vesk_team::team_insert(1), *row);
    ASSERT_TRUE(done) << done.error().chain();
  }
  Finished journal(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--from", database_.url()});
    return run_journal(args);
  }

  TempDir dir_;
  ServerProcess server_{dir_};
  vesk_test::PostgresServer database_;
  std::optional<vesk_team::PgConnection> db_;
  std::vector<std::string> lines_;
};

TEST_F(TeamViews, TreeShowsEachMachinesTreesApart) {
  Finished tree = journal({"tree", "--agent", "codex"});
  ASSERT_EQ(tree.exit_status, 0) << tree.err;
  EXPECT_EQ(tree.err, "");
  std::vector<std::string> headers;
  std::istringstream in(tree.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("agenttree_", 0) == 0) headers.push_back(line.substr(0, line.find("  session")));
  EXPECT_EQ(headers, (std::vector<std::string>{"agenttree_4714b824  machine build-01  codex",
                                               "agenttree_4714b824  machine laptop  codex"}))
      << tree.out;
  EXPECT_EQ(std::count(tree.out.begin(), tree.out.end(), '\n'), 2 * 3 + 1) << "each tree whole, once:\n" << tree.out;
  EXPECT_THAT(tree.out, HasSubstr("codex  session 019b2a4f  6 events"));

  Finished json = journal({"tree", "--json"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 4);
  EXPECT_THAT(json.out, HasSubstr(R"("machine":"laptop")"));
  EXPECT_THAT(json.out, HasSubstr(R"("machine":"build-01")"));
  EXPECT_THAT(json.out, Not(HasSubstr(R"("events":14)"))) << "no tree counts two machines' events";

  Finished one = journal({"tree", "--tree", "agenttree_8ffb", "--session", "6f1c9a2e"});
  ASSERT_EQ(one.exit_status, 0) << one.err;
  EXPECT_THAT(one.out, HasSubstr("7 events"));
  EXPECT_THAT(one.out, HasSubstr("Explore"));
}

TEST_F(TeamViews, ShowFiltersAsTheLocalJournalDoesWithAMachineColumn) {
  static const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{}},
      {{"--agent", "claude"}},
      {{"--kind", "agent.child"}},
      {{"--session", "019b2a4f"}},
      {{"--tree", "agenttree_8ffb6f64"}},
      {{"--tool", "bash"}},
      {{"--agent", "codex", "--kind", "agent.turn"}},
      {{"--since", "1h"}},
      {{"--until", "2000-01-01"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> local_args = {"show", "--journal", server_.journal()};
    local_args.insert(local_args.end(), c.args.begin(), c.args.end());
    Finished local = run_journal(local_args);
    std::vector<std::string> team_args = {"show"};
    team_args.insert(team_args.end(), c.args.begin(), c.args.end());
    Finished team = journal(team_args);
    ASSERT_EQ(team.exit_status, 0) << team.err;
    EXPECT_EQ(team.err, "");
    // Each event twice, once per machine, both recorded at the same time: build-01's first.
    std::vector<std::string> twice;
    std::vector<std::string> machines;
    for (const std::string& sequence : sequences_of(local.out)) {
      twice.insert(twice.end(), {sequence, sequence});
      machines.insert(machines.end(), {"build-01", "laptop"});
    }
    EXPECT_EQ(sequences_of(team.out), twice) << local_args[3] << "\n" << team.out;
    if (!twice.empty()) {
      EXPECT_EQ(team.out.rfind("MACHINE   TIME (UTC)", 0), 0u) << team.out;
      EXPECT_EQ(machines_of(team.out), machines);
    }
  }
  Finished last = journal({"show", "--limit", "3"});
  EXPECT_EQ(sequences_of(last.out), (std::vector<std::string>{"12", "13", "13"}));
  Finished one_machine = journal({"show", "--limit", "1"});
  EXPECT_EQ(one_machine.out.rfind("TIME (UTC)", 0), 0u) << "one machine shown: no MACHINE column\n" << one_machine.out;

  Finished json = journal({"show", "--json", "--agent", "codex", "--limit", "2"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  EXPECT_EQ(json.out, lines_[12] + "\n" + lines_[12] + "\n") << "the stored lines, unchanged";
}

// The reading role of the README: it may connect and select, nothing more.
TEST_F(TeamViews, AReaderWithSelectAloneSeesTheTeamAndItsPasswordStaysOutOfSight) {
  database_.create_role("vesk_reader", "reader-secret");
  database_.sql({"GRANT CONNECT ON DATABASE postgres TO vesk_reader", "GRANT USAGE ON SCHEMA vesk_journal TO vesk_reader",
                 "GRANT SELECT ON vesk_journal.records, vesk_journal.schema_version TO vesk_reader"});
  const std::string pass = database_.password_file("vesk_reader", "reader-secret");
  Finished tree = run_journal({"tree", "--from", database_.url("vesk_reader"), "--agent", "codex"}, {"PGPASSFILE=" + pass});
  ASSERT_EQ(tree.exit_status, 0) << tree.err;
  EXPECT_THAT(tree.out, HasSubstr("agenttree_4714b824  machine build-01  codex"));
  Finished denied = run_journal({"tree", "--from", database_.url("vesk_reader")}, {"PGPASSFILE=" + pass + ".none"});
  EXPECT_EQ(denied.exit_status, 1);
  EXPECT_THAT(denied.err, HasSubstr("vesk-tui-journal: team database vesk_reader@"));
  EXPECT_THAT(denied.err, Not(HasSubstr("reader-secret")));
}

TEST_F(TeamViews, TextThatTriesSqlInjectionIsMatchedAsText) {
  const std::string injection = "x' OR '1'='1'; DROP TABLE vesk_journal.records; --";
  static const char* const FILTERS[] = {"--agent", "--kind", "--session", "--tree", "--tool"};
  for (const char* option : FILTERS) {
    Finished show = journal({"show", option, injection});
    EXPECT_EQ(show.exit_status, 0) << option << ": " << show.err;
    EXPECT_EQ(sequences_of(show.out), std::vector<std::string>{}) << option << "\n" << show.out;
  }
  for (const char* option : {"--since", "--until"}) {
    Finished show = journal({"show", option, injection});
    EXPECT_EQ(show.exit_status, 2) << option;
    EXPECT_THAT(show.err, HasSubstr("is not a time")) << option;
  }
  Finished tree = journal({"tree", "--session", injection});
  EXPECT_EQ(tree.exit_status, 0) << tree.err;
  EXPECT_THAT(tree.out, HasSubstr("no agent trees in vesk_admin@"));
  EXPECT_EQ(database_.sql({"SELECT count(*) FROM vesk_journal.records"}), std::vector<std::string>{"26"});
  // A record whose tree id is that text is found by it, and by nothing broader.
  const std::string planted = std::regex_replace(lines_[7], std::regex("agenttree_4714b824064a6d077b3e5435e539bee5"),
                                                 "x' OR '1'='1'; DROP TABLE vesk_journal.records; --");
  insert("evil", planted);
  Finished found = journal({"show", "--tree", injection});
  EXPECT_EQ(sequences_of(found.out), std::vector<std::string>{"8"}) << found.out;
}

TEST_F(TeamViews, ShowFollowPrintsRowsInsertedAfterItStarted) {
  Command command;
  command.argv = {vesk_test::journal_program(), "show", "--from", database_.url(), "--follow", "--agent", "codex"};
  command.env = {"PATH=/usr/bin:/bin"};
  command.env_kind = Command::Env::Only;
  ChildProcess follow(command);
  auto wait_for = [&](const std::string& text) {
    for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
      if (follow.out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  ASSERT_TRUE(wait_for("codex/Stop")) << follow.out() << follow.err();
  EXPECT_EQ(follow.out().rfind("MACHINE", 0), 0u) << "a followed database may add machines";
  insert("desk", lines_[0]);   // claude-code: filtered out
  insert("desk", lines_[12]);  // codex/Stop from a third machine
  ASSERT_TRUE(wait_for("\ndesk ")) << follow.out() << follow.err();
  const std::string out = follow.out();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 12 + 1) << out;
  EXPECT_THAT(out, Not(HasSubstr("claude-code/"))) << "the filter holds for followed rows";
  EXPECT_EQ(follow.err(), "");
}

TEST_F(TeamViews, ShowFollowWaitsOutADatabaseRestart) {
  Command command;
  command.argv = {vesk_test::journal_program(), "show", "--from", database_.url(), "--follow", "--json",
                  "--agent", "codex"};
  command.env = {"PATH=/usr/bin:/bin"};
  command.env_kind = Command::Env::Only;
  ChildProcess follow(command);
  auto lines_out = [&] {
    const std::string out = follow.out();
    return std::count(out.begin(), out.end(), '\n');
  };
  auto wait_for = [&](const std::function<bool()>& holds) {
    for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
      if (holds()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  ASSERT_TRUE(wait_for([&] { return lines_out() == 12; })) << follow.out() << follow.err();
  db_.reset();
  database_.stop();
  ASSERT_TRUE(wait_for([&] { return follow.err().find("; asking again every second\n") != std::string::npos; }))
      << follow.err();
  database_.start();
  auto db = vesk_team::PgConnection::connect(database_.url(), "vesk-test");
  ASSERT_TRUE(db);
  db_.emplace(std::move(*db));
  insert("desk", lines_[8]);
  ASSERT_TRUE(wait_for([&] { return lines_out() == 13; })) << follow.out() << follow.err();
  EXPECT_EQ(follow.out().substr(follow.out().size() - lines_[8].size() - 1), lines_[8] + "\n");
  EXPECT_EQ(follow.wait(0ms), std::nullopt) << "still following";
  const std::string err = follow.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_EQ(err.rfind("vesk-tui-journal: team database vesk_admin@", 0), 0u) << err;
  EXPECT_THAT(err, HasSubstr(" answers again\n"));
}

TEST_F(TeamViews, NotifyFromSignalsANewWaitOnAnyMachine) {
  Command command;
  command.argv = {vesk_test::journal_program(), "notify", "--from", database_.url()};
  command.env = {"PATH=/usr/bin:/bin"};
  command.env_kind = Command::Env::Only;
  ChildProcess notify(command);
  auto wait_for = [&](const std::string& text) {
    for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
      if (notify.out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  ASSERT_TRUE(wait_for("; 0 waiting already\n")) << notify.out() << notify.err();
  EXPECT_THAT(notify.out(), HasSubstr("following vesk_admin@"));
  Finished hook = run_hook("claude-code", "PermissionRequest", read_file(FIXTURES + "claude-code/PermissionRequest.json"),
                           server_.socket(), 20s);
  ASSERT_EQ(hook.exit_status, 0) << hook.err;
  insert("build-01", read_lines(server_.journal()).back());
  ASSERT_TRUE(wait_for("claude-code on build-01  ")) << notify.out() << notify.err();
  EXPECT_THAT(notify.out(), HasSubstr("waits for approval"));
  EXPECT_EQ(notify.err(), "");
}

// Starts notify --from; the caller checks the returned process.
std::unique_ptr<ChildProcess> start_notify(const std::string& url) {
  Command command;
  command.argv = {vesk_test::journal_program(), "notify", "--from", url};
  command.env = {"PATH=/usr/bin:/bin"};
  command.env_kind = Command::Env::Only;
  return std::make_unique<ChildProcess>(command);
}

bool output_holds(const ChildProcess& process, const std::string& text) {
  for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
    if (process.out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The owner can choose a row's id (writers cannot); a follower must not take it for how far the
// table goes, or every later wait is lost, even to followers started afterwards.
TEST_F(TeamViews, ARowWithAHugeIdSilencesNoFollower) {
  auto forged = db_->exec("INSERT INTO vesk_journal.records (id, " + std::string(vesk_team::TEAM_COLUMNS) +
                        ") OVERRIDING SYSTEM VALUE SELECT 9000000000000000000, 'forger', sequence, idempotency_key, recorded_at, "
                        "agent, kind, agent_tree_id, agent_node_id, parent_agent_node_id, agent_session_id, "
                        "root_agent_session_id, parent_agent_session_id, tool_name, line, record "
                        "FROM vesk_journal.records WHERE origin = 'laptop' AND sequence = 1");
  ASSERT_TRUE(forged) << forged.error().chain();
  auto notify = start_notify(database_.url());
  ASSERT_TRUE(output_holds(*notify, "; 0 waiting already\n")) << notify->out() << notify->err();
  Finished hook = run_hook("claude-code", "PermissionRequest", read_file(FIXTURES + "claude-code/PermissionRequest.json"),
                           server_.socket(), 20s);
  ASSERT_EQ(hook.exit_status, 0) << hook.err;
  insert("build-01", read_lines(server_.journal()).back());
  EXPECT_TRUE(output_holds(*notify, "claude-code on build-01  ")) << notify->out() << notify->err();
}

// A row written before the table had its bound (or by an owner who dropped it) is skipped with a
// note, and the rest still shows.
TEST_F(TeamViews, ARowOverTheLineBoundIsSkippedWithANote) {
  database_.sql({"ALTER TABLE vesk_journal.records DROP CONSTRAINT records_line_size"});
  const std::string padding(vesk_team::TEAM_MAX_LINE_BYTES, 'p');
  std::string big = lines_[7];
  big.insert(big.find("\"kind\":\""), "\"padding\":\"" + padding + "\",");
  insert("big", big);
  for (const char* command : {"show", "tree"}) {
    Finished run = journal({command, "--json"});
    EXPECT_EQ(run.exit_status, 0) << command << ": " << run.err;
    EXPECT_THAT(run.err, HasSubstr(" bytes is longer than the 8388608 a journal line may have; skipped\n")) << command;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr(padding.substr(0, 64)))) << command;
  }
  const std::string shown = journal({"show", "--json"}).out;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 26);
}

// Before PostgreSQL 15 anyone may create in public; an operator there that fits a reader's query
// better than pg_catalog's must not be the one that runs.
TEST_F(TeamViews, AnOperatorInPublicChangesNoReadersQuery) {
  database_.sql({"CREATE FUNCTION public.far_away(bigint, interval) RETURNS interval LANGUAGE sql "
                 "AS 'SELECT interval ''1000 years'''",
                 "CREATE OPERATOR public.* (LEFTARG = bigint, RIGHTARG = interval, FUNCTION = public.far_away)"});
  EXPECT_EQ(database_.sql({"SELECT count(*) FROM vesk_journal.records WHERE recorded_at >= 'epoch'::timestamptz + "
                           "0::bigint * interval '1 millisecond'"}),
            std::vector<std::string>{"0"})
      << "the operator does take over a query that does not pin its search_path";
  Finished show = journal({"show", "--since", "1h"});
  ASSERT_EQ(show.exit_status, 0) << show.err;
  EXPECT_EQ(sequences_of(show.out).size(), 26u) << show.out;
}

TEST_F(TeamViews, AReaderWithoutAPasswordIsToldTheLineItsPgpassNeeds) {
  database_.create_role("vesk_reader", "reader-secret");
  database_.sql({"GRANT USAGE ON SCHEMA vesk_journal TO vesk_reader",
                 "GRANT SELECT ON vesk_journal.records, vesk_journal.schema_version TO vesk_reader"});
  TempDir home;
  Finished tree = run_journal({"tree", "--from", database_.url("vesk_reader")},
                              {"PGPASSFILE=" + home.file("none"), "HOME=" + home.path()});
  EXPECT_EQ(tree.exit_status, 1);
  EXPECT_THAT(tree.err, HasSubstr("fe_sendauth: no password supplied; no password for it in ~/.pgpass (or the file "
                                  "PGPASSFILE names): add the line " +
                                  database_.socket_dir() + ":5432:postgres:vesk_reader:PASSWORD to it"));
  EXPECT_EQ(std::count(tree.err.begin(), tree.err.end(), '\n'), 1) << tree.err;
}

TEST_F(TeamViews, TreeNamesTheMachineEvenWhenThereIsOne) {
  database_.sql({"DELETE FROM vesk_journal.records WHERE origin <> 'laptop'"});
  Finished tree = journal({"tree", "--agent", "codex"});
  ASSERT_EQ(tree.exit_status, 0) << tree.err;
  EXPECT_THAT(tree.out, HasSubstr("agenttree_4714b824  machine laptop  codex")) << tree.out;
}

TEST(TeamViewErrors, EachIsOneLineOnStandardErrorWithoutThePassword) {
  vesk_test::PostgresServer database;
  database.create_role("reader", "right-password");
  database.create_database("team");
  database.create_database("empty");
  {
    auto db = vesk_team::PgConnection::connect(database.url("vesk_admin", "team"), "vesk-test");
    ASSERT_TRUE(db);
    ASSERT_TRUE(vesk_team::prepare_team_schema(*db));
  }
  database.sql({"GRANT USAGE ON SCHEMA vesk_journal TO reader", "GRANT SELECT ON ALL TABLES IN SCHEMA vesk_journal TO reader"},
               "team");
  TempDir dir;
  const std::string wrong = database.password_file("reader", "wrong-password");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string error;  // the beginning of the one line
  } cases[] = {
      {{"show", "--from", "postgresql://reader:right-password@localhost/team"}, {}, 2,
       "vesk-tui-journal: show: --from: the connection string holds a password, which every user of this machine could "
       "read in the process list: put it in ~/.pgpass (or the file PGPASSFILE names), or in PGPASSWORD"},
      {{"tree", "--from", database.url("reader", "team")}, {"PGPASSFILE=" + wrong}, 1,
       "vesk-tui-journal: team database reader@"},
      {{"show", "--from", database.url("vesk_admin", "empty")}, {}, 1,
       "vesk-tui-journal: team database vesk_admin@"},
      {{"tree", "--from", database.url("reader", "team"), "--journal", dir.file("j.jsonl")}, {}, 2,
       "vesk-tui-journal: tree: --from and --journal name two sources: give one"},
      {{"notify", "--from", "host=" + database.socket_dir() + "/gone user=reader dbname=team"}, {}, 1,
       "vesk-tui-journal: team database reader@"},
  };
  for (const auto& c : cases) {
    Finished run = run_journal(c.args, c.env);
    EXPECT_EQ(run.exit_status, c.status) << c.error;
    EXPECT_EQ(run.out, "") << c.error;
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("right-password")));
    EXPECT_THAT(run.err, Not(HasSubstr("wrong-password")));
  }
  EXPECT_THAT(run_journal({"tree", "--from", database.url("reader", "team")}, {"PGPASSFILE=" + wrong}).err,
              HasSubstr("password authentication failed"));
  EXPECT_THAT(run_journal({"show", "--from", database.url("vesk_admin", "empty")}).err, HasSubstr("holds no team journal"));
  database.sql({"INSERT INTO vesk_journal.schema_version VALUES (3)"}, "team");
  Finished newer = run_journal({"show", "--from", database.url("vesk_admin", "team")});
  EXPECT_EQ(newer.exit_status, 1);
  EXPECT_THAT(newer.err, HasSubstr("schema version 3, newer than version 2"));
  EXPECT_EQ(std::count(newer.err.begin(), newer.err.end(), '\n'), 1) << newer.err;
}

}  // namespace
