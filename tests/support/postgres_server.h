#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vesk_test {

// A PostgreSQL server of a test's own, from Debian's packages: initdb into a temporary folder, listening
// only on a Unix socket in it (no TCP), run as an unprivileged user when the test runs as root (the
// server refuses root), stopped and removed when destroyed. The superuser `vesk_admin` logs in
// without a password; every other role must give its password (scram-sha-256).
class PostgresServer {
 public:
  // Creates the cluster and starts it. Throws std::runtime_error, with the tool's output, when
  // that fails (PostgreSQL not installed: scripts/install-deps.sh installs it).
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Stops the server (fast shutdown: clients are cut off) or starts it again; throw on failure.
  void stop();
  void start();
  // Kills the server outright (SIGKILL to the postmaster), as a crash would.
  void kill();

  // A libpq connection string for `user` on `database` (no password in it).
  std::string url(const std::string& user = "vesk_admin", const std::string& database = "postgres") const;
  // The folder of its socket.
  const std::string& socket_dir() const { return socket_dir_; }

  // Runs SQL statements as the superuser on `database`, one after the other; throws with the
  // server's message when one fails. Returns the first column of the last statement's rows.
  std::vector<std::string> sql(const std::vector<std::string>& statements, const std::string& database = "postgres") const;

  // Creates a login role with `password`, and a database `name` owned by the superuser.
  void create_role(const std::string& name, const std::string& password) const;
  void create_database(const std::string& name) const;

  // Writes a password file (mode 0600) for `user` with `password`, for PGPASSFILE.
  std::string password_file(const std::string& user, const std::string& password) const;

 private:
  void run_tool(const std::vector<std::string>& argv) const;

  TempDir dir_;
  std::string bin_dir_, data_dir_, socket_dir_, log_;
  bool running_ = false;
};

}  // namespace vesk_test
