// Team follower benchmark (not a test; it asserts nothing): against a PostgreSQL of its own
// (tests/support/postgres_server), MACHINES journal servers replicate with a role each (the
// README's grants, one machine per role), and one `notify --from --grace 0` follows the database.
// RATE appends a second in all, spread over the machines, each a new wait with a folder of its
// own, for SECONDS; a wait's lag is the time from its acknowledgement by the local server to the
// moment its line reaches notify's standard output (read here every millisecond).
//   vesk_team_follow_bench [MACHINES] [RATE] [SECONDS]     defaults: 10, 200, 30
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/client.h"
#include "tests/support/json_literal.h"
#include "tests/support/postgres_server.h"
#include "tests/support/programs.h"
#include "tests/support/protocol_lines.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "tui/team/team_schema.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string numbered(std::string prefix, long long n) {
  prefix += std::to_string(n);
  return prefix;
}

// A wait for approval in a tree of its own, whose folder /w/N names it in notify's line.
std::string wait_request(long long n) {
  vesk_tui_core::JsonDocument event = vesk_test::sample_event("agent.approval.requested");
  const std::string tree = numbered("agenttree_bench", n);
  vesk_test::set_at(event, {"payload", "native_event"}, "PermissionRequest");
  vesk_test::set_at(event, {"payload", "normalized", "agent_tree_id"}, tree);
  vesk_test::set_at(event, {"payload", "normalized", "agent_node_id"}, numbered("agentnode_bench", n));
  vesk_test::set_at(event, {"payload", "normalized", "agent_session_id"}, numbered("sess-", n));
  vesk_test::set_at(event, {"payload", "normalized", "agent_relation"}, "root");
  vesk_test::set_at(event, {"payload", "normalized", "agent_identity_quality"}, "session");
  vesk_test::set_at(event, {"payload", "normalized", "cwd"}, numbered("/w/", n) + "/");
  vesk_test::set_at(event, {"payload", "normalized", "tool_name"}, "Bash");
  return vesk_test::request_line(numbered("req-", n), numbered("key-", n), event);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int machines = argc > 1 ? std::atoi(argv[1]) : 10;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 200;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 30;
  vesk_test::PostgresServer pg;
  {
    vesk_test::TempDir owner_dir;
    vesk_test::ServerProcess owner(owner_dir, {"--replicate", pg.url(), "--machine", "owner"});
    if (!owner.ready()) {
      std::fprintf(stderr, "the owner's server did not start: %s\n", owner.err().c_str());
      return 1;
    }
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
      try {
        if (pg.sql({"SELECT count(*) FROM vesk_journal.schema_version"}) == std::vector<std::string>{"1"}) break;
      } catch (const std::exception&) {
      }
    }
  }
  pg.sql({"CREATE ROLE vesk_writers NOLOGIN", "GRANT USAGE ON SCHEMA vesk_journal TO vesk_writers",
          "GRANT SELECT ON vesk_journal.schema_version TO vesk_writers",
          "GRANT INSERT (" + std::string(vesk_team::TEAM_COLUMNS) + ") ON vesk_journal.records TO vesk_writers",
          "GRANT SELECT (origin, idempotency_key) ON vesk_journal.records TO vesk_writers"});
  ::setenv("PGPASSFILE", pg.password_file("*", "pw").c_str(), 1);
  std::vector<std::unique_ptr<vesk_test::TempDir>> dirs;
  std::vector<std::unique_ptr<vesk_test::ServerProcess>> servers;
  for (int m = 0; m < machines; ++m) {
    const std::string role = numbered("m", m);
    pg.sql({"CREATE ROLE " + role + " LOGIN PASSWORD 'pw' IN ROLE vesk_writers",
            "INSERT INTO vesk_journal.writers VALUES ('" + role + "', '" + role + "')"});
    dirs.push_back(std::make_unique<vesk_test::TempDir>());
    servers.push_back(std::make_unique<vesk_test::ServerProcess>(
        *dirs.back(), std::vector<std::string>{"--replicate", pg.url(role), "--machine", role}));
    if (!servers.back()->ready()) {
      std::fprintf(stderr, "server %s did not start: %s\n", role.c_str(), servers.back()->err().c_str());
      return 1;
    }
  }
  vesk_test::Command command;
  command.argv = {vesk_test::journal_program(), "notify", "--from", pg.url(), "--grace", "0", "--no-bell"};
  command.env = {"PATH=/usr/bin:/bin"};
  command.env_kind = vesk_test::Command::Env::Only;
  vesk_test::ChildProcess notify(command);
  for (auto until = Clock::now() + 20s; Clock::now() < until && notify.out().find("waiting already") == std::string::npos;)
    std::this_thread::sleep_for(10ms);

  std::mutex mutex;
  std::map<long long, Clock::time_point> acknowledged, shown;
  bool sending = true;
  std::thread reader([&] {
    std::size_t read = 0;
    for (;;) {
      const std::string out = notify.out();
      const auto now = Clock::now();
      for (std::size_t at; (at = out.find("/w/", read)) != std::string::npos;) {
        const long long n = std::atoll(out.c_str() + at + 3);
        read = at + 3;
        std::lock_guard lock(mutex);
        shown.emplace(n, now);
      }
      {
        std::lock_guard lock(mutex);
        if (!sending && shown.size() >= acknowledged.size()) return;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  const long long total = static_cast<long long>(rate) * seconds;
  const auto start = Clock::now();
  int failed = 0;
  for (long long n = 0; n < total; ++n) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1'000'000 / rate));
    const std::string response = vesk_test::exchange(servers[n % machines]->socket(), wait_request(n));
    if (response.find("\"ok\":true") == std::string::npos) {
      if (failed++ == 0) std::fprintf(stderr, "refused: %s\n", response.c_str());
      continue;
    }
    std::lock_guard lock(mutex);
    acknowledged.emplace(n, Clock::now());
  }
  const auto sent = Clock::now();
  for (auto until = sent + 30s; Clock::now() < until;) {
    {
      std::lock_guard lock(mutex);
      if (shown.size() >= acknowledged.size()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard lock(mutex);
    sending = false;
    shown.emplace(-1, Clock::now());  // lets the reader end even when some never showed
  }
  reader.join();
  std::vector<double> lags;
  for (const auto& [n, at] : acknowledged)
    if (auto s = shown.find(n); s != shown.end()) lags.push_back(ms(s->second - at));
  std::sort(lags.begin(), lags.end());
  auto pct = [&](double p) { return lags.empty() ? 0.0 : lags[std::min(lags.size() - 1, static_cast<std::size_t>(p * lags.size()))]; };
  std::printf("follow: %d machines, %lld appends in %.1f s (%d refused); %zu shown by notify --from\n", machines, total,
              std::chrono::duration<double>(sent - start).count(), failed, lags.size());
  std::printf("follow: lag from local acknowledgement to notify's line (ms): p50 %.1f, p99 %.1f, max %.1f\n", pct(0.5),
              pct(0.99), lags.empty() ? 0.0 : lags.back());
  return 0;
}
