// serve --replicate benchmark (not a test; it asserts nothing): against a PostgreSQL of its own
// (tests/support/postgres_server: a temporary cluster on a Unix socket),
//  1. catch-up: a server started on a journal of RECORDS records and an empty database, timed from
//     the start of the process until the database holds the last record;
//  2. lag: RATE appends a second for SECONDS through the socket, each acknowledged (so durable)
//     at a time noted here, while max(sequence) is read every 10 ms; a record's lag is the time
//     from its acknowledgement to the first read that shows it (so up to 10 ms too long).
//   vesk_replication_bench [RECORDS] [RATE] [SECONDS]     defaults: 100000, 200, 30
// PG_FSYNC=on turns the database's fsync on (the test cluster runs without it).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "tests/support/client.h"
#include "tests/support/postgres_server.h"
#include "tests/support/protocol_lines.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "tui-core/json/json_writer.h"
#include "tui/server/journal_record.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// "r" and 7 give "r7" (appended, so that GCC 12 sees no overlapping copy).
std::string numbered(std::string prefix, long long n) {
  prefix += std::to_string(n);
  return prefix;
}

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// max(sequence) for `origin`, over one connection kept open; -1 when the table is not there yet.
long long max_sequence(PGconn* conn, const std::string& origin) {
  const char* values[] = {origin.c_str()};
  PGresult* result = PQexecParams(conn, "SELECT coalesce(max(sequence), 0) FROM vesk_journal.records WHERE origin = $1",
                                  1, nullptr, values, nullptr, nullptr, 0);
  long long value = -1;
  if (PQresultStatus(result) == PGRES_TUPLES_OK) value = std::atoll(PQgetvalue(result, 0, 0));
  PQclear(result);
  return value;
}

// CPU seconds of the database (the postmaster and the backends it has reaped: a backend ends with
// its connection) and of this process's children that have ended (the journal server).
double database_cpu(const vesk_test::PostgresServer& pg) {
  std::ifstream pid_file(pg.socket_dir() + "/data/postmaster.pid");
  long pid = 0;
  pid_file >> pid;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i)
    if (i >= 14 && i <= 17) ticks += std::atof(field.c_str());  // utime, stime, cutime, cstime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double children_cpu() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long long count_rows(PGconn* conn) {
  PGresult* result = PQexec(conn, "SELECT count(*) FROM vesk_journal.records");
  long long value = PQresultStatus(result) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(result, 0, 0)) : -1;
  PQclear(result);
  return value;
}

void write_journal(const std::string& path, long long n) {
  const std::string event = vesk_tui_core::to_compact(vesk_test::sample_event().root());
  std::ofstream out(path, std::ios::trunc);
  for (long long i = 1; i <= n; ++i)
    out << vesk_tui_server::record_line(event, numbered("pre-", i), numbered("r", i),
                                        static_cast<std::uint64_t>(i), "2026-12-15T09:30:00.000Z");
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  const long long records = argc > 1 ? std::atoll(argv[1]) : 100000;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 200;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 30;
  vesk_test::PostgresServer pg;
  const char* fsync = std::getenv("PG_FSYNC");
  if (fsync != nullptr && std::string(fsync) == "on") pg.sql({"ALTER SYSTEM SET fsync = on", "SELECT pg_reload_conf()"});
  std::printf("database fsync: %s\n", pg.sql({"SHOW fsync"})[0].c_str());
  PGconn* conn = PQconnectdb(pg.url().c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::fprintf(stderr, "cannot connect: %s", PQerrorMessage(conn));
    return 1;
  }

  {
    vesk_test::TempDir dir;
    write_journal(dir.file("journal.jsonl"), records);
    std::printf("catch-up: %lld records, journal %lld bytes\n", records,
                static_cast<long long>(std::ifstream(dir.file("journal.jsonl"), std::ios::ate).tellg()));
    const double database_before = database_cpu(pg);
    const double server_before = children_cpu();
    const Clock::time_point start = Clock::now();
    vesk_test::ServerProcess server(dir, {"--replicate", pg.url(), "--machine", "catch-up"}, false);
    Clock::time_point done{};
    while (seconds_between(start, Clock::now()) < 120) {
      if (max_sequence(conn, "catch-up") >= records) {
        done = Clock::now();
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (done == Clock::time_point{}) {
      std::printf("catch-up: not done within 120 s\n%s", server.err().c_str());
      return 1;
    }
    std::printf("catch-up: %.2f s from the server's start to the last row (%.0f records/s); rows: %lld\n",
                seconds_between(start, done), static_cast<double>(records) / seconds_between(start, done),
                count_rows(conn));
    server.stop(SIGTERM);
    // The server's connection has ended, so its backend's time is counted.
    std::this_thread::sleep_for(200ms);
    std::printf("catch-up: CPU seconds: journal server %.2f, database %.2f\n", children_cpu() - server_before,
                database_cpu(pg) - database_before);
  }

  {
    vesk_test::TempDir dir;
    vesk_test::ServerProcess server(dir, {"--replicate", pg.url(), "--machine", "lag"});
    if (!server.ready()) {
      std::printf("lag: the server did not start\n%s", server.err().c_str());
      return 1;
    }
    const long long total = static_cast<long long>(rate) * seconds;
    std::vector<Clock::time_point> acknowledged(static_cast<std::size_t>(total) + 1);
    std::vector<Clock::time_point> visible(static_cast<std::size_t>(total) + 1);
    std::atomic<long long> appended{0};
    std::atomic<bool> appending{true};
    std::atomic<Clock::time_point> stopped{Clock::time_point{}};
    std::thread poller([&] {
      long long seen = 0;
      while (seen < total) {
        const long long now_max = max_sequence(conn, "lag");
        const Clock::time_point now = Clock::now();
        for (long long s = seen + 1; s <= now_max && s <= total; ++s) visible[static_cast<std::size_t>(s)] = now;
        if (now_max > seen) seen = now_max;
        if (!appending && seen >= appended) break;
        if (!appending && seconds_between(stopped.load(), Clock::now()) > 60) break;
        std::this_thread::sleep_for(10ms);
      }
    });
    const Clock::time_point start = Clock::now();
    long long failures = 0;
    for (long long i = 1; i <= total; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / rate));
      const std::string key = numbered("lag-", i);
      const std::string response =
          vesk_test::exchange(server.socket(), vesk_test::request_line(numbered("r", i), key, vesk_test::sample_event()));
      const Clock::time_point at = Clock::now();
      const std::size_t where = response.find("\"sequence\":\"");
      if (where == std::string::npos) {
        ++failures;
        continue;
      }
      const long long sequence = std::atoll(response.c_str() + where + 12);
      if (sequence >= 1 && sequence <= total) acknowledged[static_cast<std::size_t>(sequence)] = at;
      appended = sequence;
    }
    const double took = seconds_between(start, Clock::now());
    stopped = Clock::now();
    appending = false;
    poller.join();
    std::vector<double> lags;
    for (long long s = 1; s <= total; ++s) {
      const auto& a = acknowledged[static_cast<std::size_t>(s)];
      const auto& v = visible[static_cast<std::size_t>(s)];
      if (a == Clock::time_point{} || v == Clock::time_point{}) continue;
      lags.push_back(std::max(0.0, seconds_between(a, v)) * 1000);
    }
    std::printf("lag: %lld appends in %.1f s (%.0f/s), %lld failed; lag from acknowledgement to row (ms, "
                "polled every 10 ms): p50 %.1f, p99 %.1f, max %.1f over %zu records\n",
                total, took, static_cast<double>(total) / took, failures, percentile(lags, 0.5), percentile(lags, 0.99),
                percentile(lags, 1.0), lags.size());
    server.stop(SIGTERM);
  }
  PQfinish(conn);
  return 0;
}
