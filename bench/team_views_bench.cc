// Not a test: the team views on a database of many rows. Starts a PostgreSQL of its own (as the
// tests do), fills vesk_journal.records from a journal as journal servers of MACHINES machines
// would (team_row; a tree stays on one machine), then times vesk-tui-journal's views with --from.
//   vesk_team_views_bench PROGRAM JOURNAL [RUNS]
// With CALLGRIND=1, each view also runs once under valgrind --tool=callgrind for its instruction count.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/postgres_server.h"
#include "tui-core/json/json_writer.h"
#include "tui/server/journal_record.h"
#include "tui/team/team_schema.h"

namespace {

constexpr int MACHINES = 4;

// A value in COPY's text format.
void copy_value(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out += "\\N";
    return;
  }
  for (char c : *value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
}

void fill(const std::string& url, const std::string& journal) {
  PGconn* conn = PQconnectdb(url.c_str());
  if (PQstatus(conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn));
  {
    auto db = vesk_team::PgConnection::connect(url, "vesk-bench");
    if (!db || !vesk_team::prepare_team_schema(*db)) throw std::runtime_error("cannot prepare the team schema");
  }
  const std::string copy = "COPY vesk_journal.records (" + std::string(vesk_team::TEAM_COLUMNS) + ") FROM STDIN";
  PQclear(PQexec(conn, copy.c_str()));
  std::ifstream in(journal);
  std::string buffer;
  std::size_t rows = 0;
  for (std::string text; std::getline(in, text);) {
    auto record = vesk_tui_server::read_record(text);
    if (!record) continue;
    // The generator's lines carry no idempotency key; the server's own layout is given one.
    const std::string seq = std::to_string(record->sequence);
    std::string line = vesk_tui_server::record_line(vesk_tui_core::to_compact(record->event()), "key-" + seq,
                                                    "req-" + seq, record->sequence, record->recorded_at);
    line.pop_back();
    const auto tree = vesk_tui_core::json_string_at(record->event(), {"payload", "normalized", "agent_tree_id"});
    const std::size_t machine = std::hash<std::string_view>()(tree.value_or("")) % MACHINES;
    auto row = vesk_team::team_row("machine-" + std::to_string(machine), line);
    if (!row) continue;
    for (std::size_t i = 0; i < row->size(); ++i) {
      if (i > 0) buffer += '\t';
      copy_value(buffer, (*row)[i]);
    }
    buffer += '\n';
    ++rows;
    if (buffer.size() > (1 << 20)) {
      PQputCopyData(conn, buffer.data(), static_cast<int>(buffer.size()));
      buffer.clear();
    }
  }
  PQputCopyData(conn, buffer.data(), static_cast<int>(buffer.size()));
  PQputCopyEnd(conn, nullptr);
  PGresult* result = PQgetResult(conn);
  if (PQresultStatus(result) != PGRES_COMMAND_OK) throw std::runtime_error(PQerrorMessage(conn));
  PQclear(result);
  PQclear(PQexec(conn, "VACUUM ANALYZE vesk_journal.records"));
  PQfinish(conn);
  std::printf("rows: %zu from %d machines\n", rows, MACHINES);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vesk_team_views_bench PROGRAM JOURNAL [RUNS]\n");
    return 2;
  }
  const std::string program = argv[1];
  const int runs = argc > 3 ? std::stoi(argv[3]) : 11;
  vesk_test::PostgresServer server;
  const std::string url = server.url();
  const auto filled = std::chrono::steady_clock::now();
  fill(url, argv[2]);
  std::printf("filled in %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - filled).count());
  std::printf("rows in the last 10 minutes: %s\n",
              server.sql({"SELECT count(*) FROM vesk_journal.records WHERE recorded_at >= now() - interval '10 minutes'"})
                  .front()
                  .c_str());

  const std::vector<std::vector<std::string>> views = {
      {"show", "--since", "10m"},
      {"show", "--since", "10m", "--agent", "codex", "--tool", "bash"},
      {"show", "--limit", "20"},
      {"tree", "--since", "10m"},
  };
  const bool callgrind = std::getenv("CALLGRIND") != nullptr && std::string(std::getenv("CALLGRIND")) == "1";
  for (const auto& view : views) {
    std::vector<std::string> argv_run = {program, view[0], "--from", url};
    argv_run.insert(argv_run.end(), view.begin() + 1, view.end());
    vesk_test::Command command;
    command.argv = argv_run;
    command.env = {"PATH=/usr/bin:/bin"};
    command.env_kind = vesk_test::Command::Env::Only;
    std::vector<double> seconds;
    std::size_t lines = 0;
    for (int i = 0; i < runs; ++i) {
      const vesk_test::Finished done = vesk_test::run(command, std::chrono::seconds(120));
      if (done.exit_status != 0) {
        std::fprintf(stderr, "%s failed: %s\n", view[0].c_str(), done.err.c_str());
        return 1;
      }
      seconds.push_back(done.seconds);
      lines = static_cast<std::size_t>(std::count(done.out.begin(), done.out.end(), '\n'));
    }
    std::string shown;
    for (const std::string& a : view) shown += a + " ";
    std::printf("%-45s median %7.1f ms  (min %.1f, max %.1f; %d runs; %zu lines out)", shown.c_str(),
                median(seconds) * 1000, *std::min_element(seconds.begin(), seconds.end()) * 1000,
                *std::max_element(seconds.begin(), seconds.end()) * 1000, runs, lines);
    if (callgrind) {
      vesk_test::Command grind = command;
      grind.argv.insert(grind.argv.begin(), {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"});
      const vesk_test::Finished done = vesk_test::run(grind, std::chrono::seconds(600));
      std::smatch m;
      static const std::regex collected(R"(Collected : (\d+))");
      if (std::regex_search(done.err, m, collected)) std::printf("  callgrind %s Ir", m[1].str().c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
