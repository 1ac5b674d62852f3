// README.md's "For a team" recipe, run as written: its command blocks are read from the README
// itself and run one after the other against a PostgreSQL of the test's own, the SQL as the
// database's owner, the shell through bash, with only the few changes a test machine needs (all in
// SUBSTITUTIONS below). A record from the hook must reach the database from the machine's server
// and be seen, under the machine's name, by the reader's commands.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <libpq-fe.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/agent_sessions.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/postgres_server.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vesk_test::ChildProcess;
using vesk_test::Command;
using vesk_test::Finished;
using vesk_test::PostgresServer;
using vesk_test::TempDir;

const std::string PASSWORD = "recipe-secret";
const std::string OWNER = "team_owner";
const std::string MACHINE = "alice-laptop";

// Everything the test changes in the README's text, and why; nothing else differs.
struct Substitution {
  std::string from;
  std::string to;  // "{socket}" stands for the test server's socket folder
  const char* why;
};
const Substitution SUBSTITUTIONS[] = {
    {"host=db.example.org", "host={socket}", "the test server listens on a Unix socket only"},
    {"db.example.org:5432:", "{socket}:5432:", "~/.pgpass names that socket folder as the host"},
    {" sslmode=verify-full", "", "a Unix socket carries no TLS"},
    {"PASSWORD", PASSWORD, "the password the test gives each role"},
    {"vesk-tui-journal serve", "exec vesk-tui-journal serve",
     "serve is the test's child process, so that the test can stop it"},
    {"vesk-tui-journal watch", "# vesk-tui-journal watch", "watch needs a terminal; its --from is tested under tmux"},
    {" --follow", "", "show prints what is there and ends instead of following"},
};
// Also different from a user's machine: HOME (so ~/.pgpass) and XDG_RUNTIME_DIR are the test's own
// folders; the owner's role team_owner exists beforehand (CREATEDB CREATEROLE) with its line in
// ~/.pgpass; `\password ROLE` is ALTER ROLE ROLE PASSWORD; the hook's records come from one codex
// session recorded through the machine's server.

// The indented blocks of the README's "## For a team" section, each as its lines less the indent.
std::vector<std::vector<std::string>> recipe_blocks(const std::string& readme) {
  std::vector<std::vector<std::string>> blocks;
  std::istringstream in(readme);
  bool inside = false, in_block = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) inside = line == "## For a team";
    if (!inside) continue;
    if (line.rfind("    ", 0) == 0) {
      if (!in_block) blocks.emplace_back();
      blocks.back().push_back(line.substr(4));
      in_block = true;
    } else if (!line.empty()) {
      in_block = false;
    }
  }
  return blocks;
}

bool is_sql(const std::vector<std::string>& block) {
  static const std::regex statement("^(CREATE|GRANT|REVOKE|INSERT|ALTER)\\b.*");
  return std::regex_match(block.front(), statement);
}

std::string substituted(std::string text, const std::string& socket_dir) {
  for (const Substitution& s : SUBSTITUTIONS) {
    const std::string to = std::regex_replace(s.to, std::regex("\\{socket\\}"), socket_dir);
    for (std::size_t at = 0; (at = text.find(s.from, at)) != std::string::npos; at += to.size())
      text.replace(at, s.from.size(), to);
  }
  return text;
}

// Runs `sql` as the owner on `database`; the server's message when it fails, else "".
std::string owner_sql(const PostgresServer& pg, const std::string& database, const std::string& sql) {
  PGconn* conn = PQconnectdb((pg.url(OWNER, database) + " password=" + PASSWORD).c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, sql.c_str());
    const auto status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) error = PQresultErrorMessage(result);
    PQclear(result);
  }
  PQfinish(conn);
  return error.empty() ? "" : sql + ": " + error;
}

// A block of SQL as psql runs it: statements end with ';', `\c DB` changes database, and the
// recipe's `-- then \password ROLE` sets that role's password. The first failure, else "".
std::string run_sql_block(const PostgresServer& pg, std::string& database, const std::vector<std::string>& block) {
  static const std::regex connect(R"(^\\c (\w+)$)");
  static const std::regex password(R"(--.*\\password (\w+))");
  std::string statement;
  for (const std::string& line : block) {
    std::smatch m;
    if (std::regex_match(line, m, connect)) {
      database = m[1];
      continue;
    }
    const std::string code = line.substr(0, line.find("--"));
    statement += code + "\n";
    if (code.find(';') != std::string::npos) {
      if (std::string error = owner_sql(pg, database, statement); !error.empty()) return error;
      statement.clear();
    }
    if (std::regex_search(line, m, password))
      if (std::string error = owner_sql(pg, database, "ALTER ROLE " + m[1].str() + " PASSWORD '" + PASSWORD + "'");
          !error.empty())
        return error;
  }
  return statement.find_first_not_of(" \n") == std::string::npos ? "" : "a statement without ';': " + statement;
}

Command shell(const std::string& script, const TempDir& home) {
  Command command;
  const std::string program = vesk_test::journal_program();
  command.argv = {"/bin/bash", "-e", "-c", script};
  command.env = {"PATH=" + program.substr(0, program.rfind('/')) + ":/usr/bin:/bin", "HOME=" + home.path(),
                 "XDG_RUNTIME_DIR=" + home.file("run")};
  command.env_kind = Command::Env::Only;
  return command;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string count_records(const PostgresServer& pg, const std::string& where) {
  try {
    auto rows = pg.sql({"SELECT count(*) FROM vesk_journal.records WHERE " + where}, "vesk_team");
    return rows.empty() ? "" : rows[0];
  } catch (const std::exception&) {
    return "";
  }
}

template <typename Predicate>
bool eventually(Predicate holds, std::chrono::seconds limit = 20s) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (holds()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Runs the recipe in `readme` from start to end: "" when every step held, else the first that did
// not, and why.
std::string run_recipe(const std::string& readme) {
  const auto blocks = recipe_blocks(readme);
  if (blocks.empty()) return "no indented blocks under ## For a team";
  PostgresServer pg;
  pg.sql({"CREATE ROLE " + OWNER + " LOGIN CREATEDB CREATEROLE PASSWORD '" + PASSWORD + "'"});
  TempDir home;
  ::mkdir(home.file("run").c_str(), 0700);
  {
    std::ofstream pgpass(home.file(".pgpass"));
    pgpass << pg.socket_dir() << ":5432:*:" << OWNER << ":" << PASSWORD << "\n";
  }
  ::chmod(home.file(".pgpass").c_str(), 0600);

  std::string database = "postgres";
  std::unique_ptr<ChildProcess> machine;
  int servers = 0;
  for (const auto& block : blocks) {
    const std::string text = substituted(join(block), pg.socket_dir());
    if (is_sql(block)) {
      if (std::string error = run_sql_block(pg, database, block); !error.empty()) return "as the owner: " + error;
      continue;
    }
    if (text.find("exec vesk-tui-journal serve") != std::string::npos) {
      auto server = std::make_unique<ChildProcess>(shell(text, home));
      if (++servers == 1) {
        // The owner's server, run once: it makes the schema, then is stopped.
        const bool made = eventually([&] {
          try {
            return pg.sql({"SELECT max(version) FROM vesk_journal.schema_version"}, "vesk_team") ==
                   std::vector<std::string>{"2"};
          } catch (const std::exception&) {
            return false;
          }
        });
        if (!made) return "the owner's serve made no schema: " + server->err();
        server->stop(SIGINT);
      } else {
        machine = std::move(server);
        if (!eventually([&] { return ::access(home.file("run/vesk/journal.sock").c_str(), F_OK) == 0; }))
          return "the machine's serve did not start: " + machine->err();
        int recorded = 0;
        for (const auto& step : vesk_test::agent_sessions({"codex"})) {
          Finished hook = vesk_test::run_session_step(step, home.file("run/vesk/journal.sock"));
          if (hook.exit_status != 0) return std::string("the hook failed: ") + hook.err;
          ++recorded;
        }
        const std::string all = std::to_string(recorded);
        // A refused insert shows on the server's standard error ("replication to ..."); no need to
        // wait it out.
        eventually([&] {
          return count_records(pg, "origin = '" + MACHINE + "'") == all ||
                 machine->err().find("replication to") != std::string::npos;
        });
        if (count_records(pg, "origin = '" + MACHINE + "'") != all)
          return "the machine's records did not arrive: " + machine->err();
      }
      continue;
    }
    Finished run = vesk_test::run(shell(text, home), 30s);
    if (run.exit_status != 0) return text + "failed: " + run.err;
    if (text.find("tree --from") != std::string::npos) {
      if (run.out.find("machine " + MACHINE + "  codex") == std::string::npos)
        return text + "did not name the machine on its tree:\n" + run.out;
      if (run.out.find("/Stop") == std::string::npos && run.out.find("events") == std::string::npos)
        return text + "showed no events:\n" + run.out;
    }
  }
  if (servers != 2) return "the recipe starts " + std::to_string(servers) + " servers, not the owner's and the machine's";
  return "";
}

std::string readme() { return vesk_test::read_file(std::string(VESK_SOURCE_DIR) + "/README.md"); }

TEST(TeamRecipe, RunsAsWrittenFromTheOwnersSqlToTheReadersTree) {
  const auto blocks = recipe_blocks(readme());
  ASSERT_GE(blocks.size(), 5u);
  EXPECT_EQ(run_recipe(readme()), "");
}

// Each grant the recipe gives is one a role needs: without it the recipe stops working.
TEST(TeamRecipe, EveryGrantInItIsNeeded) {
  const std::string text = readme();
  static const std::regex grant(R"(\n    GRANT [^;]*;)");
  int grants = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), grant), end; it != end; ++it, ++grants) {
    const std::string without = text.substr(0, it->position()) + text.substr(it->position() + it->length());
    SCOPED_TRACE(it->str());
    EXPECT_NE(run_recipe(without), "");
  }
  EXPECT_GE(grants, 6);
}

}  // namespace
