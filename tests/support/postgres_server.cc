/*
 * Runs a private PostgreSQL cluster for a test. The constructor creates the cluster with initdb,
 * writes its access rules and settings, and starts it; the server programs all go through
 * run_tool(), which drops root first. SQL runs over libpq as the superuser, with a new connection
 * for each sql() call. running_ tells the destructor whether a server still has to be brought
 * down.
 */
#include "tests/support/postgres_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <libpq-fe.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace vesk_test {

namespace {

// The newest server Debian installed: /usr/lib/postgresql/N/bin.
std::string find_bin_dir() {
  std::string best;
  int best_version = -1;
  std::error_code error;
  // With the error code, a missing folder yields an empty loop instead of an exception, and the
  // check below reports it.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
    const std::string name = entry.path().filename().string();
    const int version = std::atoi(name.c_str());
    // Versions compare as numbers, since as text "9" would beat "15". Folders without initdb, such
    // as client-only installs, do not count.
    if (version > best_version && std::filesystem::exists(entry.path() / "bin" / "initdb")) {
      best_version = version;
      best = (entry.path() / "bin").string();
    }
  }
  if (best.empty())
    throw std::runtime_error("no PostgreSQL server in /usr/lib/postgresql (apt-get install postgresql)");
  return best;
}

constexpr uid_t UNPRIVILEGED = 65534;  // nobody, nogroup

// Backslash escapes are understood both in libpq connection strings and in postgresql.conf, so one
// helper serves both: a'b becomes 'a\'b'.
std::string single_quoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

PostgresServer::PostgresServer() : bin_dir_(find_bin_dir()) {
  data_dir_ = dir_.file("data");
  socket_dir_ = dir_.path();
  log_ = dir_.file("server.log");
  // This has to come before initdb, which already runs as the unprivileged user and creates the
  // data folder in here.
  if (geteuid() == 0) {
    // The server runs as nobody: it must reach and own its folder.
    if (::chown(dir_.path().c_str(), UNPRIVILEGED, UNPRIVILEGED) != 0)
      throw std::runtime_error("cannot give the PostgreSQL folder to nobody");
  }
  run_tool({bin_dir_ + "/initdb", "--pgdata=" + data_dir_, "--username=vesk_admin", "--auth-local=trust",
            "--auth-host=reject", "--encoding=UTF8", "--locale=C", "--no-sync"});
  // The first matching line decides, so vesk_admin's must precede the one for all roles.
  // Truncating keeps the file's owner, so the server can still read it when a root test rewrites
  // it.
  std::ofstream hba(data_dir_ + "/pg_hba.conf", std::ios::trunc);
  hba << "local all vesk_admin trust\nlocal all all scram-sha-256\n";
  hba.close();
  // Appended because the last value given for a setting wins over initdb's defaults. Syncing is
  // off as the data need not outlive the test.
  std::ofstream conf(data_dir_ + "/postgresql.conf", std::ios::app);
  conf << "listen_addresses = ''\nunix_socket_directories = " << single_quoted(socket_dir_)
       << "\nport = 5432\nfsync = off\nfull_page_writes = off\nshared_buffers = 32MB\nmax_connections = 40\n";
  conf.close();
  start();
}

PostgresServer::~PostgresServer() {
  if (running_) {
    // An exception must not leave a destructor, so a failed pg_ctl falls back to SIGKILL. The
    // server goes down here, before dir_ is destroyed.
    try {
      run_tool({bin_dir_ + "/pg_ctl", "--pgdata=" + data_dir_, "--mode=immediate", "--wait", "stop"});
    } catch (const std::exception&) {
      kill();
    }
  }
}

void PostgresServer::run_tool(const std::vector<std::string>& argv) const {
  Command command;
  if (geteuid() == 0) {
    command.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  command.argv.insert(command.argv.end(), argv.begin(), argv.end());
  command.env = {"LC_ALL=C", "PGDATA=" + data_dir_};
  command.stdin_kind = Command::Stdin::Closed;
  const Finished done = run(command, std::chrono::seconds(60));
  // A tool killed at the 60 second limit reports -1 and so fails here too. The message names the
  // tool itself, even when setpriv launched it.
  if (done.exit_status != 0)
    throw std::runtime_error(argv[0] + " failed (" + std::to_string(done.exit_status) + "): " + done.out + done.err);
}

void PostgresServer::start() {
  try {
    run_tool({bin_dir_ + "/pg_ctl", "--pgdata=" + data_dir_, "--log=" + log_, "--wait", "--timeout=60", "start"});
  } catch (const std::runtime_error& error) {
    // pg_ctl says little about why a start failed; the reason is usually in the server's log, so
    // that is added to the message.
    std::ifstream log(log_);
    throw std::runtime_error(std::string(error.what()) + "\n" +
                             std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()));
  }
  running_ = true;
}

void PostgresServer::stop() {
  run_tool({bin_dir_ + "/pg_ctl", "--pgdata=" + data_dir_, "--mode=fast", "--wait", "--timeout=60", "stop"});
  // Reached only when pg_ctl succeeded, so after a failed stop the destructor tries again.
  running_ = false;
}

void PostgresServer::kill() {
  std::ifstream pid_file(data_dir_ + "/postmaster.pid");
  pid_t pid = 0;
  // The first line of postmaster.pid is the postmaster's process id. If it cannot be read, nothing
  // is signalled and the wait is skipped; otherwise the wait lasts about 5 seconds at most.
  if (pid_file >> pid && pid > 0) ::kill(pid, SIGKILL);
  // The server's children leave once their postmaster is gone; wait for the socket to go quiet.
  for (int i = 0; i < 100 && pid > 0 && ::kill(pid, 0) == 0; ++i) ::usleep(50'000);
  running_ = false;
}

std::string PostgresServer::url(const std::string& user, const std::string& database) const {
  // libpq takes a host that starts with a slash as a socket folder. The port only forms the
  // socket's file name there, so servers in different folders can all use 5432.
  return "host=" + single_quoted(socket_dir_) + " port=5432 user=" + single_quoted(user) + " dbname=" + single_quoted(database);
}

std::vector<std::string> PostgresServer::sql(const std::vector<std::string>& statements,
                                             const std::string& database) const {
  PGconn* conn = PQconnectdb(url("vesk_admin", database).c_str());
  std::vector<std::string> rows;
  if (PQstatus(conn) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish frees it. PQfinish is
    // needed even after a failed connect.
    std::string why = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("cannot connect to the test PostgreSQL: " + why);
  }
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  for (const std::string& statement : statements) {
    // Each statement gets its own PQexec, as CREATE DATABASE refuses to run inside a transaction
    // block.
    PGresult* result = PQexec(conn, statement.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string why = PQerrorMessage(conn);
      PQclear(result);
      PQfinish(conn);
      throw std::runtime_error(statement + ": " + why);
    }
    // Clearing for each statement leaves only the last one's rows, or none if it returned no rows.
    // An SQL NULL comes back as an empty string.
    rows.clear();
    if (status == PGRES_TUPLES_OK)
      for (int row = 0; row < PQntuples(result); ++row) rows.emplace_back(PQgetvalue(result, row, 0));
    PQclear(result);
  }
  PQfinish(conn);
  return rows;
}

void PostgresServer::create_role(const std::string& name, const std::string& password) const {
  sql({"CREATE ROLE \"" + name + "\" LOGIN PASSWORD '" + password + "'"});
}

void PostgresServer::create_database(const std::string& name) const {
  sql({"CREATE DATABASE \"" + name + "\""});
}

std::string PostgresServer::password_file(const std::string& user, const std::string& password) const {
  const std::string path = dir_.file("pgpass-" + user);
  // hostname:port:database:username:password; the socket folder is the host.
  const std::string line = socket_dir_ + ":5432:*:" + user + ":" + password + "\n";
  // libpq ignores a password file that group or others can access, hence mode 0600.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("cannot write " + path);
  ::close(fd);
  return path;
}

}  // namespace vesk_test
