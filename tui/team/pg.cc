#include "tui/team/pg.h"

#include <cstdlib>

namespace vesk_team {

using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

namespace {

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
  // The URL comes last, so that what it sets itself wins over these defaults.
  const char* keywords[] = {"fallback_application_name", "connect_timeout", "dbname", nullptr};
  const char* values[] = {application_name, timeout.c_str(), url.c_str(), nullptr};
  PgConnection connection(PQconnectdbParams(keywords, values, 1));
  if (connection.conn_ == nullptr) return fail("cannot connect to " + describe_team_url(url) + ": out of memory");
  if (PQstatus(connection.conn_.get()) != CONNECTION_OK)
    return fail(pg_error_line(PQerrorMessage(connection.conn_.get())));
  PQsetNoticeProcessor(connection.conn_.get(), drop_notice, nullptr);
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

}  // namespace vesk_team
