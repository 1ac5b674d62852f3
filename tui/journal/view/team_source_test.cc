#include "tui/journal/view/team_source.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/postgres_server.h"
#include "tui/server/journal_record.h"
#include "tui/server/recorded_at.h"
#include "tui/team/team_schema.h"

namespace vesk_tui_journal {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Text that would change a statement if it were ever spliced into one, and LIKE's wildcards.
const std::string INJECTION = "x'); DROP TABLE vesk_journal.records; --";
const std::string WILDCARDS = "%_\\";

struct Rec {
  const char* origin;
  std::uint64_t sequence;
  const char* at;  // recorded_at
  const char* agent;
  const char* kind;
  std::string session;
  std::string tree;
  std::string tool;
};

// Two machines' records (ids are the hook's shape; some are texts that try to escape the query).
const std::vector<Rec>& records() {
  static const std::vector<Rec> all = {
      {"laptop", 1, "2026-12-15T09:00:00.000Z", "claude", "agent.session.started", "s-aaaa-1", "agenttree_a1", ""},
      {"laptop", 2, "2026-12-15T09:01:00.000Z", "claude-code", "agent.turn.started", "s-aaaa-1", "agenttree_a1", ""},
      {"build", 1, "2026-12-15T09:01:30.000Z", "codex", "agent.state.changed", "s-bbbb-1", "agenttree_b1", "Bash"},
      {"laptop", 3, "2026-12-15T09:02:00.000Z", "claude-code", "agent.turnover", "s-aaaa-2", "agenttree_a2", "BASH"},
      {"build", 2, "2026-12-15T09:03:00.000Z", "codex", "agent.turn.completed", "s-bbbb-1", "agenttree_b1", ""},
      {"build", 3, "2026-12-15T09:04:00.000Z", INJECTION.c_str(), INJECTION.c_str(), INJECTION, INJECTION, INJECTION},
      {"laptop", 4, "2026-12-15T09:05:00.000Z", "cursor", "agent.tool.", WILDCARDS, WILDCARDS, WILDCARDS},
      {"laptop", 5, "2026-12-15T09:06:00.000Z", "cursor", "agent.tool.x", "s-a", "agenttree_a1x", "grep"},
  };
  return all;
}

std::string event_of(const Rec& r) {
  std::string normalized;
  auto add = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    if (!normalized.empty()) normalized += ",";
    std::string quoted;
    for (char c : value) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    normalized.append("\"").append(key).append("\":\"").append(quoted).append("\"");
  };
  add("agent_session_id", r.session);
  add("agent_tree_id", r.tree);
  add("agent_node_id", r.tree.empty() ? "" : "agentnode_" + r.session);
  add("tool_name", r.tool);
  std::string agent;
  for (char c : std::string(r.agent)) agent += c == '"' ? std::string("\\\"") : std::string(1, c);
  std::string kind;
  for (char c : std::string(r.kind)) kind += c == '"' ? std::string("\\\"") : std::string(1, c);
  return R"({"kind":")" + kind + R"(","payload":{"adapter":{"id":")" + agent + R"("},"normalized":{)" + normalized + "}}}";
}

std::string line_of(const Rec& r) {
  const std::string key = std::string(r.origin) + "-" + std::to_string(r.sequence);
  const std::string line = vesk_tui_server::record_line(event_of(r), key, key, r.sequence, r.at);
  return line.substr(0, line.size() - 1);
}

void insert(vesk_team::PgConnection& db, const Rec& r) {
  auto row = vesk_team::team_row(r.origin, line_of(r));
  ASSERT_TRUE(row) << row.error().chain();
  auto done = db.exec(vesk_team::team_insert(1), *row);
  ASSERT_TRUE(done) << done.error().chain();
}

class TeamDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = vesk_team::PgConnection::connect(server_.url(), "vesk-test");
    ASSERT_TRUE(db) << db.error().chain();
    writer_.emplace(std::move(*db));
    ASSERT_TRUE(vesk_team::prepare_team_schema(*writer_));
    for (const Rec& r : records()) insert(*writer_, r);
  }
  TeamSource open() {
    auto source = TeamSource::open(server_.url(), "show");
    EXPECT_TRUE(source) << source.error().message;
    return std::move(*source);
  }
  vesk_test::PostgresServer server_;
  std::optional<vesk_team::PgConnection> writer_;
};

// "origin:sequence" of each line, in the order handed out.
std::vector<std::string> names_of(const std::vector<JournalLine>& lines) {
  std::vector<std::string> names;
  for (const JournalLine& line : lines) names.push_back(line.origin + ":" + std::to_string(line.sequence));
  return names;
}

std::int64_t ms(const char* at) { return *vesk_tui_server::parse_rfc3339_ms(at); }

TEST_F(TeamDatabase, FiltersRunInTheDatabaseAsTheLocalViewsRunThem) {
  static const struct {
    RecordFilter filter;
    std::vector<std::string> expected;
    const char* note;
  } cases[] = {
      {{}, {"laptop:1", "laptop:2", "build:1", "laptop:3", "build:2", "build:3", "laptop:4", "laptop:5"}, "all, as recorded"},
      {{.agents = {"claude"}}, {"laptop:1", "laptop:2", "laptop:3"}, "claude and claude-code are one agent"},
      {{.agents = {"claude-code"}}, {"laptop:1", "laptop:2", "laptop:3"}, "either name"},
      {{.agents = {"codex", "cursor"}}, {"build:1", "build:2", "laptop:4", "laptop:5"}, "any of two"},
      {{.kinds = {"agent.turn"}}, {"laptop:2", "build:2"}, "a dotted prefix, not agent.turnover"},
      {{.kinds = {"agent.turn.started"}}, {"laptop:2"}, "a kind exactly"},
      {{.kinds = {"agent.tur"}}, {}, "a prefix ends at a dot"},
      {{.kinds = {"agent.tool."}}, {"laptop:4", "laptop:5"}, "a pattern ending with a dot"},
      {{.sessions = {"s-aaaa"}}, {"laptop:1", "laptop:2", "laptop:3"}, "a session's beginning"},
      {{.sessions = {"s-a"}}, {"laptop:1", "laptop:2", "laptop:3", "laptop:5"}, "a shorter beginning"},
      {{.trees = {"agenttree_a1"}}, {"laptop:1", "laptop:2", "laptop:5"}, "a tree's beginning"},
      {{.tools = {"bash"}}, {"build:1", "laptop:3"}, "a tool in any case"},
      {{.since_ms = ms("2026-12-15T09:03:00.000Z")}, {"build:2", "build:3", "laptop:4", "laptop:5"}, "since, inclusive"},
      {{.until_ms = ms("2026-12-15T09:01:00.000Z")}, {"laptop:1", "laptop:2"}, "until, inclusive"},
      {{.agents = {"codex"}, .kinds = {"agent.turn"}}, {"build:2"}, "filters together"},
      // Texts that try to leave their string or act as wildcards match only themselves.
      {{.agents = {INJECTION}}, {"build:3"}, "an agent"},
      {{.kinds = {INJECTION}}, {"build:3"}, "a kind"},
      {{.sessions = {INJECTION}}, {"build:3"}, "a session"},
      {{.trees = {INJECTION}}, {"build:3"}, "a tree"},
      {{.tools = {INJECTION}}, {"build:3"}, "a tool"},
      {{.sessions = {"%"}}, {"laptop:4"}, "% is no wildcard"},
      {{.trees = {"_"}}, {}, "_ is no wildcard"},
      {{.tools = {"%_\\"}}, {"laptop:4"}, "a backslash is itself"},
      {{.sessions = {"' OR '1'='1"}}, {}, "an always-true condition is text"},
  };
  TeamSource source = open();
  // The local filter over the same lines: the database must agree with it row for row.
  std::vector<JournalLine> every;
  ASSERT_TRUE(source.read_matching({}, std::nullopt, [&](JournalLine&& line) { every.push_back(std::move(line)); }));
  for (const auto& c : cases) {
    std::vector<JournalLine> got;
    auto read = source.read_matching(c.filter, std::nullopt, [&](JournalLine&& line) { got.push_back(std::move(line)); });
    ASSERT_TRUE(read) << c.note << ": " << read.error().chain();
    EXPECT_EQ(names_of(got), c.expected) << c.note;
    std::vector<JournalLine> local;
    for (const JournalLine& line : every)
      if (record_matches(c.filter, line)) local.push_back(line);
    EXPECT_EQ(names_of(got), names_of(local)) << c.note << ": the local filter disagrees";
  }
  EXPECT_EQ(server_.sql({"SELECT count(*) FROM vesk_journal.records"}), std::vector<std::string>{"8"});
  for (std::size_t i = 0; i < every.size(); ++i) {
    const Rec& r = records()[i];
    EXPECT_EQ(every[i].text, line_of(r)) << "the stored line, unchanged";
  }
}

TEST_F(TeamDatabase, LimitGivesTheLastMatchingInOrder) {
  static const struct {
    RecordFilter filter;
    std::size_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, 2, {"laptop:4", "laptop:5"}},
      {{.agents = {"codex"}}, 1, {"build:2"}},
      {{.agents = {"claude"}}, 10, {"laptop:1", "laptop:2", "laptop:3"}},
      {{}, 0, {}},
  };
  TeamSource source = open();
  for (const auto& c : cases) {
    std::vector<JournalLine> got;
    ASSERT_TRUE(source.read_matching(c.filter, c.limit, [&](JournalLine&& line) { got.push_back(std::move(line)); }));
    EXPECT_EQ(names_of(got), c.expected) << c.limit;
  }
}

TEST_F(TeamDatabase, ATreeActiveSinceATimeComesWithItsEarlierRecords) {
  static const struct {
    RecordFilter filter;
    std::vector<std::string> expected;
    const char* note;
  } cases[] = {
      {{.since_ms = ms("2026-12-15T09:06:00.000Z")}, {"laptop:5"}, "one tree active"},
      {{.since_ms = ms("2026-12-15T09:03:00.000Z")}, {"build:1", "build:2", "build:3", "laptop:4", "laptop:5"},
       "build's tree from its first record"},
      {{.sessions = {"s-aaaa-2"}}, {"laptop:3"}, "the tree carrying a session"},
      {{.agents = {"claude"}}, {"laptop:1", "laptop:2", "laptop:3"}, "an agent's trees"},
      {{}, {"laptop:1", "laptop:2", "build:1", "laptop:3", "build:2", "build:3", "laptop:4", "laptop:5"}, "all"},
  };
  TeamSource source = open();
  for (const auto& c : cases) {
    std::vector<JournalLine> got;
    auto read = source.read_trees(c.filter, [&](JournalLine&& line) { got.push_back(std::move(line)); });
    ASSERT_TRUE(read) << read.error().chain();
    EXPECT_EQ(names_of(got), c.expected) << c.note;
  }
}

TEST_F(TeamDatabase, FollowingFindsNewRowsAndABatchThatCommitsLate) {
  // A batch begun before the view starts, with an id below rows that commit meanwhile.
  auto early = vesk_team::PgConnection::connect(server_.url(), "vesk-test-early");
  ASSERT_TRUE(early);
  ASSERT_TRUE(early->exec("BEGIN"));
  insert(*early, {"build", 10, "2026-12-15T09:06:30.000Z", "codex", "agent.state.changed", "s-bbbb-1", "agenttree_b1", ""});
  insert(*writer_, {"build", 11, "2026-12-15T09:06:40.000Z", "codex", "agent.state.changed", "s-bbbb-1", "agenttree_b1", ""});
  TeamSource source = open();
  const RecordFilter codex{.agents = {"codex"}};
  std::vector<JournalLine> got;
  auto keep = [&](JournalLine&& line) { got.push_back(std::move(line)); };
  ASSERT_TRUE(source.read_matching(codex, std::nullopt, keep));
  ASSERT_EQ(names_of(got), (std::vector<std::string>{"build:1", "build:2", "build:11"}));
  got.clear();
  std::int64_t now = 1'000'000;
  ASSERT_TRUE(source.read_new(codex, false, now, keep));
  EXPECT_EQ(names_of(got), std::vector<std::string>{}) << "nothing new";
  ASSERT_TRUE(early->exec("COMMIT"));
  ASSERT_TRUE(source.read_new(codex, false, now += 1000, keep));
  EXPECT_EQ(names_of(got), std::vector<std::string>{"build:10"}) << "the batch begun before the view started";
  got.clear();

  // A second writer's batch takes its id first and commits after a later row was read.
  auto late = vesk_team::PgConnection::connect(server_.url(), "vesk-test-late");
  ASSERT_TRUE(late);
  ASSERT_TRUE(late->exec("BEGIN"));
  insert(*late, {"build", 4, "2026-12-15T09:07:00.000Z", "codex", "agent.turn.started", "s-bbbb-1", "agenttree_b1", ""});
  insert(*writer_, {"build", 5, "2026-12-15T09:08:00.000Z", "codex", "agent.turn.completed", "s-bbbb-1", "agenttree_b1", ""});
  insert(*writer_, {"laptop", 6, "2026-12-15T09:08:00.000Z", "claude", "agent.turn.started", "s-aaaa-1", "agenttree_a1", ""});
  ASSERT_TRUE(source.read_new(codex, false, now += 1000, keep));
  EXPECT_EQ(names_of(got), std::vector<std::string>{"build:5"});
  ASSERT_TRUE(late->exec("COMMIT"));
  ASSERT_TRUE(source.read_new(codex, false, now += 1000, keep));
  EXPECT_EQ(names_of(got), (std::vector<std::string>{"build:5", "build:4"})) << "the late batch is found, once";
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(source.read_new(codex, false, now += 1000, keep));
  EXPECT_EQ(got.size(), 2u) << "nothing handed out twice as the window moves on";
}

TEST_F(TeamDatabase, FollowingWholeTreesBringsANewlyActiveTreesHistoryFirst) {
  TeamSource source = open();
  const RecordFilter recent{.since_ms = ms("2026-12-15T09:06:00.000Z")};
  std::vector<JournalLine> got;
  auto keep = [&](JournalLine&& line) { got.push_back(std::move(line)); };
  ASSERT_TRUE(source.read_trees(recent, keep));
  ASSERT_EQ(names_of(got), std::vector<std::string>{"laptop:5"});
  got.clear();
  insert(*writer_, {"build", 4, "2026-12-15T09:07:00.000Z", "codex", "agent.turn.started", "s-bbbb-1", "agenttree_b1", ""});
  insert(*writer_, {"laptop", 6, "2026-12-15T09:07:30.000Z", "cursor", "agent.tool.y", "s-a", "agenttree_a1x", ""});
  ASSERT_TRUE(source.read_new(recent, true, 1'000'000, keep));
  EXPECT_EQ(names_of(got), (std::vector<std::string>{"build:1", "build:2", "build:4", "laptop:6"}))
      << "build's tree whole, then laptop's tree, known already, without its history again";
}

TEST_F(TeamDatabase, FollowingOutlivesADatabaseRestart) {
  TeamSource source = open();
  const RecordFilter codex{.agents = {"codex"}};
  std::vector<JournalLine> got;
  auto keep = [&](JournalLine&& line) { got.push_back(std::move(line)); };
  ASSERT_TRUE(source.read_matching(codex, std::nullopt, keep));
  got.clear();
  server_.stop();
  const auto down = source.read_new(codex, false, 1'000'000, keep);
  ASSERT_FALSE(down);
  EXPECT_TRUE(source.lost()) << down.error().chain();
  EXPECT_THAT(down.error().chain(), Not(HasSubstr("\n")));
  server_.start();
  auto db = vesk_team::PgConnection::connect(server_.url(), "vesk-test");
  ASSERT_TRUE(db);
  insert(*db, {"build", 4, "2026-12-15T09:07:00.000Z", "codex", "agent.turn.started", "s-bbbb-1", "agenttree_b1", ""});
  ASSERT_TRUE(source.read_new(codex, false, 1'001'000, keep));
  EXPECT_FALSE(source.lost());
  EXPECT_EQ(names_of(got), std::vector<std::string>{"build:4"});
}

TEST_F(TeamDatabase, ARefusedReadIsNotALostConnection) {
  TeamSource source = open();
  ASSERT_TRUE(source.read_matching({}, std::nullopt, [](JournalLine&&) {}));
  server_.sql({"ALTER TABLE vesk_journal.records RENAME TO gone"});
  const auto refused = source.read_new({}, false, 1'000'000, [](JournalLine&&) {});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(source.lost()) << "following ends: asking again would not help";
}

TEST(TeamSourceOpen, EachFailureIsOneLineWithoutThePassword) {
  vesk_test::PostgresServer server;
  server.create_role("reader", "right-password");
  server.create_database("team");
  server.create_database("empty");
  server.sql({"GRANT CONNECT ON DATABASE team TO reader"});
  {
    auto db = vesk_team::PgConnection::connect(server.url("vesk_admin", "team"), "vesk-test");
    ASSERT_TRUE(db);
    ASSERT_TRUE(vesk_team::prepare_team_schema(*db));
  }
  server.sql({"GRANT USAGE ON SCHEMA vesk_journal TO reader", "GRANT SELECT ON ALL TABLES IN SCHEMA vesk_journal TO reader",
              "INSERT INTO vesk_journal.schema_version VALUES (3)"},
             "team");
  const struct {
    std::string url;
    const char* password;  // in PGPASSFILE
    int status;
    const char* says;
  } cases[] = {
      {"host=" + server.socket_dir() + " user=reader password=right-password dbname=team", nullptr, EXIT_USAGE,
       "holds a password"},
      {server.url("reader", "team"), "wrong-password", EXIT_FAILED, "password authentication failed"},
      {server.url("vesk_admin", "empty"), nullptr, EXIT_FAILED, "holds no team journal"},
      {server.url("reader", "team"), "right-password", EXIT_FAILED, "schema version 3"},
      {"host=" + server.socket_dir() + "/missing user=reader dbname=team", nullptr, EXIT_FAILED, "missing"},
  };
  for (const auto& c : cases) {
    if (c.password != nullptr) ::setenv("PGPASSFILE", server.password_file("reader", c.password).c_str(), 1);
    auto source = TeamSource::open(c.url, "tree");
    ::unsetenv("PGPASSFILE");
    ASSERT_FALSE(source) << c.says;
    EXPECT_EQ(source.error().status, c.status) << c.says;
    EXPECT_THAT(source.error().message, HasSubstr(c.says));
    EXPECT_THAT(source.error().message, Not(HasSubstr("\n")));
    EXPECT_THAT(source.error().message, Not(HasSubstr("right-password")));
    EXPECT_THAT(source.error().message, Not(HasSubstr("wrong-password")));
  }
}

}  // namespace
}  // namespace vesk_tui_journal
