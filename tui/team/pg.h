#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

#include "tui-core/error.h"

// The team database: one PostgreSQL connection through libpq, and the URL rule every command
// that takes one applies.
namespace vesk_team {

// Checks a libpq connection string or postgresql:// URI given on the command line. Fails when it
// cannot be read, or when it holds a password: a command line is seen by every user of the machine
// (ps, /proc), so the password comes from PGPASSFILE, ~/.pgpass or PGPASSWORD instead.
vesk_tui_core::Status check_team_url(const std::string& url);

// The URL as messages may show it: who, where and which database, never a password.
std::string describe_team_url(const std::string& url);

// One query result; empty (no rows) for a command.
class PgResult {
 public:
  explicit PgResult(PGresult* result) : result_(result, &PQclear) {}
  int rows() const { return PQntuples(result_.get()); }
  bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  // The text of a value; "" for NULL.
  std::string_view value(int row, int column) const {
    return std::string_view(PQgetvalue(result_.get(), row, column),
                            static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
  }
  // The rows a command changed ("INSERT 0 3" gives 3).
  long affected() const;
  PGresult* raw() const { return result_.get(); }

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> result_;
};

// A parameter in text form; nullopt is SQL NULL. Every value from outside goes through these,
// never into the statement's text.
using PgParams = std::vector<std::optional<std::string>>;

// One connection. Every error is one line: libpq's message with its line breaks joined, which
// names the host and user but never the password.
class PgConnection {
 public:
  // Connects to `url` (checked with check_team_url first), giving up after `connect_timeout_s`
  // unless the URL sets its own connect_timeout. `application_name` shows in pg_stat_activity.
  static vesk_tui_core::Result<PgConnection> connect(const std::string& url, const char* application_name,
                                                     int connect_timeout_s = 5);

  // Runs one statement with `params` bound as $1, $2, ... Fails with the server's message.
  vesk_tui_core::Result<PgResult> exec(std::string_view sql, const PgParams& params = {});

  // Sends one statement as exec() does without waiting for its result, so that the caller can
  // work while the server does; receive() then collects it. Nothing else runs on the connection
  // in between. Fails when it cannot be sent.
  vesk_tui_core::Status send(std::string_view sql, const PgParams& params);
  // Waits for the result of the statement send() sent; fails as exec() does.
  vesk_tui_core::Result<PgResult> receive();

  // Runs one statement as exec() does and hands its rows to `on_row` one at a time (libpq's
  // single-row mode), so that memory holds one row, never the whole result. Waits at most
  // `deadline` for the server to send anything; past it the statement is cancelled, the
  // connection dropped (ok() turns false) and the call fails saying the server did not answer.
  // Fails with the server's message, or with what `on_row` failed with (the rest is dropped).
  vesk_tui_core::Status each_row(std::string_view sql, const PgParams& params, std::chrono::milliseconds deadline,
                                 const std::function<vesk_tui_core::Status(const PgResult& row)>& on_row);

  // After LISTEN: waits up to `timeout` for a notification. Returns whether one (or more) came;
  // fails when the connection is lost.
  vesk_tui_core::Result<bool> wait_for_notification(std::chrono::milliseconds timeout);

  // The SQLSTATE of the last statement that failed ("23505"), empty when the server sent none
  // (a lost connection).
  const std::string& last_sqlstate() const { return sqlstate_; }

  // False once the connection was lost.
  bool ok() const { return conn_ != nullptr && PQstatus(conn_.get()) == CONNECTION_OK; }
  // The connection's descriptor, for poll() (LISTEN).
  int socket() const { return PQsocket(conn_.get()); }
  PGconn* raw() { return conn_.get(); }

 private:
  explicit PgConnection(PGconn* conn) : conn_(conn, &PQfinish) {}
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn_;
  std::string sqlstate_;
};

// libpq's message for `conn` as one line, without the trailing line break.
std::string pg_error_line(const char* message);

}  // namespace vesk_team
