#pragma once

#include <optional>
#include <string>

#include "tui/team/pg.h"
#include "tui/team/sink.h"

namespace vesk_team {

// The team's PostgreSQL database as a sink: each record a row of vesk_journal.records
// (team_schema's team_row), a batch one INSERT that skips the records the table holds already,
// its cursor FILE.replicated.
class PostgresSink final : public Sink {
 public:
  // `url` is checked by check_team_url.
  explicit PostgresSink(std::string url);

  const std::string& where() const override { return where_; }
  std::string cursor_path(const std::string& journal_path) const override;
  vesk_tui_core::Status add_row(std::string_view origin, std::string_view line, SinkValues& values) override;
  // Connects, and creates or checks the schema.
  vesk_tui_core::Status open() override;
  vesk_tui_core::Status send(const SinkBatch& batch) override;
  // When the batch's statement fails on a row's value, inserts the batch row by row.
  vesk_tui_core::Status receive(const SinkBatch& batch, const RefusedRow& refused) override;
  bool lost() const override;
  void close() override;

 private:
  std::string url_;
  std::string where_;  // describe_team_url
  std::optional<PgConnection> db_;
};

}  // namespace vesk_team
