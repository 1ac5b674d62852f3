#include "tui/team/postgres_sink.h"

#include "tui/team/replication_cursor.h"
#include "tui/team/team_schema.h"

namespace vesk_team {

using vesk_tui_core::fail;
using vesk_tui_core::Status;

namespace {

// Errors that belong to a row rather than to the batch or the connection: data exceptions,
// integrity violations, a value past a limit. Such a row is left out so that it cannot hold back
// every record after it.
bool row_fault(const std::string& sqlstate) {
  return sqlstate.rfind("22", 0) == 0 || sqlstate.rfind("23", 0) == 0 || sqlstate.rfind("54", 0) == 0;
}

}  // namespace

PostgresSink::PostgresSink(std::string url) : url_(std::move(url)), where_(describe_team_url(url_)) {}

std::string PostgresSink::cursor_path(const std::string& journal_path) const {
  return replication_cursor_path(journal_path);
}

Status PostgresSink::add_row(std::string_view origin, std::string_view line, SinkValues& values) {
  auto row = team_row(origin, line);
  if (!row) return fail(row.error());
  for (auto& value : *row) values.push_back(std::move(value));
  return {};
}

Status PostgresSink::open() {
  auto connected = PgConnection::connect(url_, "vesk-tui-journal serve");
  if (!connected) return fail(connected.error());
  if (auto ready = prepare_team_schema(*connected); !ready) return ready;
  db_.emplace(std::move(*connected));
  return {};
}

Status PostgresSink::send(const SinkBatch& batch) { return db_->send(TEAM_INSERT_ARRAYS, team_column_arrays(batch.values)); }

Status PostgresSink::receive(const SinkBatch& batch, const RefusedRow& refused) {
  auto inserted = db_->receive();
  if (inserted) return {};
  if (!db_->ok() || !row_fault(db_->last_sqlstate())) return fail(inserted.error());
  const std::string one_row = team_insert(1);
  for (std::size_t i = 0; i < batch.sequences.size(); ++i) {
    const PgParams row(batch.values.begin() + static_cast<std::ptrdiff_t>(i * TEAM_COLUMN_COUNT),
                       batch.values.begin() + static_cast<std::ptrdiff_t>((i + 1) * TEAM_COLUMN_COUNT));
    auto alone = db_->exec(one_row, row);
    if (alone) continue;
    if (!db_->ok() || !row_fault(db_->last_sqlstate())) return fail(alone.error());
    refused(batch.sequences[i], alone.error().chain());
  }
  return {};
}

bool PostgresSink::lost() const { return db_.has_value() && !db_->ok(); }

void PostgresSink::close() { db_.reset(); }

}  // namespace vesk_team
