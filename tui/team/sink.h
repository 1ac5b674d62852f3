#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui-core/error.h"

// Where the replicator ships the journal's records: one kind of store behind one interface. The
// replicator owns the loop (what is durable, batches, back-off, the cursor); a sink only turns
// records into its rows and takes batches of them.
namespace vesk_team {

// The values a sink makes of records, row after row; nullopt is a value it keeps as nothing (NULL).
using SinkValues = std::vector<std::optional<std::string>>;

// Records made ready for a sink, kept until it holds them.
struct SinkBatch {
  std::uint64_t last = 0;                // the sequence of its last record, sent or left out
  std::vector<std::uint64_t> sequences;  // of its rows, in order
  SinkValues values;                     // its rows' values, as add_row made them
};

// Receives a row the sink refused alone: its record's sequence and why.
using RefusedRow = std::function<void(std::uint64_t sequence, const std::string& why)>;

// Calls come from the replicator's thread only.
class Sink {
 public:
  virtual ~Sink() = default;

  // Where the records go, as messages and the cursor name it; never holds a password.
  virtual const std::string& where() const = 0;

  // This sink's cursor beside the journal at `journal_path`: how far it got.
  virtual std::string cursor_path(const std::string& journal_path) const = 0;

  // Appends the row of the record `line` (a journal line without its line feed) written on
  // `origin` to `values`. Fails, appending nothing, when the line can never be a row: the record
  // is left out.
  virtual vesk_tui_core::Status add_row(std::string_view origin, std::string_view line, SinkValues& values) = 0;

  // Makes the sink ready for batches: connects, prepares where the rows go. Fails with one line
  // for the user; the replicator tries again after a back-off.
  virtual vesk_tui_core::Status open() = 0;

  // Starts handing over `batch` (at least one row) and returns without waiting for the sink, so
  // that the next batch can be read meanwhile. Fails when it cannot start.
  virtual vesk_tui_core::Status send(const SinkBatch& batch) = 0;

  // Waits until the sink holds the batch last sent. A row the sink refuses for a value of its own
  // goes to `refused` and the rest still go in. Fails when the batch may not be in; the replicator
  // then closes the sink and sends the batch again (a sink skips what it holds already).
  virtual vesk_tui_core::Status receive(const SinkBatch& batch, const RefusedRow& refused) = 0;

  // After a failure: whether the sink's connection was lost under a statement (a restart, an idle
  // connection cut) rather than refused, so that opening again at once may succeed.
  virtual bool lost() const = 0;

  // Ends the connection, if any; open() makes a new one.
  virtual void close() = 0;
};

}  // namespace vesk_team
