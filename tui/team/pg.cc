#include "tui/team/pg.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vesk_team {

using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

namespace {

// Debian's libpq connects here when the URL names no host.
constexpr const char* DEFAULT_SOCKET_DIR = "/var/run/postgresql";

using Options = std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)>;

Result<Options> parse_url(const std::string& url) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  if (options == nullptr) {
    std::string why = error == nullptr ? std::string("out of memory") : pg_error_line(error);
    PQfreemem(error);
    return fail("not a PostgreSQL connection string or URI: " + why);
  }
  return Options(options, &PQconninfoFree);
}

const char* option_value(const PQconninfoOption* options, std::string_view keyword) {
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o)
    if (keyword == o->keyword && o->val != nullptr && o->val[0] != '\0') return o->val;
  return nullptr;
}

// Where the password the server asked for goes, with the line it needs: the file libpq reads.
std::string password_hint(PGconn* conn) {
  // A field of ~/.pgpass escapes its colons and backslashes.
  auto field = [](const char* value) {
    if (value == nullptr || *value == '\0') return std::string("*");
    std::string text;
    for (const char* c = value; *c != '\0'; ++c) {
      if (*c == ':' || *c == '\\') text += '\\';
      text += *c;
    }
    return text;
  };
  // libpq matches no host, and its default socket folder, against the name localhost.
  const char* host = PQhost(conn);
  const std::string host_field = host == nullptr || *host == '\0' || std::strcmp(host, DEFAULT_SOCKET_DIR) == 0
                                     ? std::string("localhost")
                                     : field(host);
  return "no password for it in ~/.pgpass (or the file PGPASSFILE names): add the line " + host_field + ":" +
         field(PQport(conn)) + ":" + field(PQdb(conn)) + ":" + field(PQuser(conn)) +
         ":PASSWORD to it and make it mode 0600";
}

// libpq reports notices (a schema that already exists, say) on standard error unless told not to.
void drop_notice(void*, const char*) {}

}  // namespace

std::string pg_error_line(const char* message) {
  std::string line;
  for (const char* c = message; *c != '\0'; ++c) {
    if (*c == '\n') {
      if (c[1] != '\0') line += "; ";
    } else if (*c == '\t') {
      // libpq indents its hints with a tab; on one line a space reads the same.
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += *c;
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.pop_back();
  return line;
}

Status check_team_url(const std::string& url) {
  auto options = parse_url(url);
  if (!options) return fail(options.error());
  if (option_value(options->get(), "password") != nullptr)
    return fail("the connection string holds a password, which every user of this machine could read in the "
                "process list: put it in ~/.pgpass (or the file PGPASSFILE names), or in PGPASSWORD");
  // Every other option libpq itself hides ("*": sslpassword, and any a later libpq adds).
  const Options defaults(PQconndefaults(), &PQconninfoFree);
  if (defaults == nullptr) return fail("cannot read libpq's connection options: out of memory");
  for (const PQconninfoOption* o = defaults.get(); o->keyword != nullptr; ++o)
    if (o->dispchar != nullptr && std::strchr(o->dispchar, '*') != nullptr &&
        option_value(options->get(), o->keyword) != nullptr)
      return fail("the connection string holds " + std::string(o->keyword) +
                  ", a secret, which every user of this machine could read in the process list: leave it out");
  return {};
}

std::string describe_team_url(const std::string& url) {
  auto options = parse_url(url);
  if (!options) return "(an unreadable connection string)";
  const char* user = option_value(options->get(), "user");
  const char* host = option_value(options->get(), "host");
  const char* port = option_value(options->get(), "port");
  const char* dbname = option_value(options->get(), "dbname");
  std::string text;
  if (user != nullptr) text += std::string(user) + "@";
  text += host != nullptr ? host : "localhost";
  if (port != nullptr) text += std::string(":") + port;
  if (dbname != nullptr) text += std::string("/") + dbname;
  return text;
}

long PgResult::affected() const {
  const char* tuples = PQcmdTuples(result_.get());
  return tuples == nullptr || *tuples == '\0' ? 0 : std::strtol(tuples, nullptr, 10);
}

Result<PgConnection> PgConnection::connect(const std::string& url, const char* application_name,
                                           int connect_timeout_s) {
  if (auto checked = check_team_url(url); !checked) return fail(checked.error());
  const std::string timeout = std::to_string(connect_timeout_s);
  // The URL comes last, so that what it sets itself wins over these defaults. Keepalives and a
  // TCP user timeout end a connection whose path dropped, which would otherwise block a read for
  // many minutes.
  const char* keywords[] = {"fallback_application_name", "connect_timeout", "keepalives", "keepalives_idle",
                            "keepalives_interval", "keepalives_count", "tcp_user_timeout", "dbname", nullptr};
  const char* values[] = {application_name, timeout.c_str(), "1", "10", "5", "3", "30000", url.c_str(), nullptr};
  PgConnection connection(PQconnectdbParams(keywords, values, 1));
  if (connection.conn_ == nullptr) return fail("cannot connect to " + describe_team_url(url) + ": out of memory");
  PGconn* conn = connection.conn_.get();
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string why = pg_error_line(PQerrorMessage(conn));
    if (PQconnectionNeedsPassword(conn) != 0) why += "; " + password_hint(conn);
    return fail(why);
  }
  PQsetNoticeProcessor(conn, drop_notice, nullptr);
  // Before any query: nothing a statement names may resolve through a schema others can create
  // in (public, before PostgreSQL 15), where a writer's operator would run in every reader's query.
  if (auto pinned = connection.exec("SELECT pg_catalog.set_config('search_path', 'pg_catalog, vesk_journal, pg_temp', "
                                    "false)");
      !pinned)
    return fail(pinned.error());
  return connection;
}

Result<PgResult> PgConnection::exec(std::string_view sql, const PgParams& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
  const std::string statement(sql);
  PgResult result(PQexecParams(conn_.get(), statement.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0));
  const ExecStatusType status = PQresultStatus(result.raw());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* state = PQresultErrorField(result.raw(), PG_DIAG_SQLSTATE);
    sqlstate_ = state == nullptr ? "" : state;
    return fail(pg_error_line(PQerrorMessage(conn_.get())));
  }
  return result;
}

Status PgConnection::send(std::string_view sql, const PgParams& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
  const std::string statement(sql);
  if (PQsendQueryParams(conn_.get(), statement.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                        nullptr, nullptr, 0) == 0) {
    sqlstate_.clear();
    return fail(pg_error_line(PQerrorMessage(conn_.get())));
  }
  return {};
}

Result<PgResult> PgConnection::receive() {
  // One statement gives one result, then a null one that ends it.
  std::optional<PgResult> result;
  while (PGresult* next = PQgetResult(conn_.get())) {
    if (!result) {
      result.emplace(next);
    } else {
      PQclear(next);
    }
  }
  if (!result) {
    sqlstate_.clear();
    return fail(pg_error_line(PQerrorMessage(conn_.get())));
  }
  const ExecStatusType status = PQresultStatus(result->raw());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* state = PQresultErrorField(result->raw(), PG_DIAG_SQLSTATE);
    sqlstate_ = state == nullptr ? "" : state;
    return fail(pg_error_line(PQresultErrorMessage(result->raw())));
  }
  return std::move(*result);
}

namespace {

// Waits until `fd` is readable or `timeout` passes; false on a timeout.
bool readable_within(int fd, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd one{fd, POLLIN, 0};
    const int n = ::poll(&one, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // PQconsumeInput will say what is wrong
  }
}

}  // namespace

Status PgConnection::each_row(std::string_view sql, const PgParams& params, std::chrono::milliseconds deadline,
                              const std::function<Status(const PgResult& row)>& on_row) {
  if (auto sent = send(sql, params); !sent) return sent;
  PGconn* conn = conn_.get();
  PQsetSingleRowMode(conn);
  Status outcome;
  bool failed = false;
  for (;;) {
    while (PQisBusy(conn) != 0) {
      if (!readable_within(PQsocket(conn), deadline)) {
        // A server that holds a lock, or a path that dropped: this connection is given up, so
        // that nothing waits on it again.
        if (PGcancel* cancel = PQgetCancel(conn)) {
          char ignored[256];
          PQcancel(cancel, ignored, sizeof ignored);
          PQfreeCancel(cancel);
        }
        conn_.reset();
        sqlstate_.clear();
        return fail("the database did not answer within " + std::to_string(deadline.count()) + " ms");
      }
      if (PQconsumeInput(conn) == 0) {
        sqlstate_.clear();
        return fail(pg_error_line(PQerrorMessage(conn)));
      }
    }
    PgResult next(PQgetResult(conn));
    if (next.raw() == nullptr) break;
    const ExecStatusType status = PQresultStatus(next.raw());
    if (status == PGRES_SINGLE_TUPLE) {
      if (!failed) {
        outcome = on_row(next);
        failed = !outcome;
      }
    } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && !failed) {
      const char* state = PQresultErrorField(next.raw(), PG_DIAG_SQLSTATE);
      sqlstate_ = state == nullptr ? "" : state;
      outcome = fail(pg_error_line(PQresultErrorMessage(next.raw())));
      failed = true;
    }
  }
  if (!failed && PQstatus(conn) != CONNECTION_OK) {
    sqlstate_.clear();
    return fail(pg_error_line(PQerrorMessage(conn)));
  }
  return outcome;
}

Result<bool> PgConnection::wait_for_notification(std::chrono::milliseconds timeout) {
  if (!ok()) return fail("the connection to the database was lost");
  PGconn* conn = conn_.get();
  auto take = [&] {
    bool any = false;
    while (PGnotify* notice = PQnotifies(conn)) {
      PQfreemem(notice);
      any = true;
    }
    return any;
  };
  if (take()) return true;
  if (!readable_within(PQsocket(conn), timeout)) return false;
  if (PQconsumeInput(conn) == 0) return fail(pg_error_line(PQerrorMessage(conn)));
  return take();
}

}  // namespace vesk_team
