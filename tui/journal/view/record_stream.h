#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tui-core/error.h"
#include "tui/journal/command.h"
#include "tui/journal/environment.h"
#include "tui/journal/view/agent_tree.h"
#include "tui/journal/view/journal_line.h"
#include "tui/journal/view/journal_view.h"
#include "tui/journal/view/record_filter.h"

// The records the views read: a journal, or with --from a team's database. The options choose
// one, once, in open_record_stream; the views then read, follow and label alike.
namespace vesk_tui_journal {

class WaitFollower;

// When a view names each record's machine (show's MACHINE column, a tree's machine).
enum class MachineNames {
  Never,        // one machine's records: a journal's
  WhenSeveral,  // when those shown come from more than one machine
  Always,       // a followed database: another machine's records may come at any moment
};

// Whether records shown name their machine, when `several` says they come from more than one.
inline bool names_machines(MachineNames when, bool several) {
  return when == MachineNames::Always || (when == MachineNames::WhenSeveral && several);
}

// The trees and ids a view of trees gathers its records into (what its RecordSink adds to), so
// that a journal's index of trees can give them ready.
struct GatheredTrees {
  AgentForest& forest;
  JournalIds& ids;
};

class RecordStream {
 public:
  using RecordSink = std::function<void(JournalLine&&)>;

  virtual ~RecordStream() = default;

  // The filter the options give.
  virtual const RecordFilter& filter() const = 0;
  // The journal's path, or the team database as messages name it (never a password).
  virtual const std::string& name() const = 0;
  // When a view of these records names each one's machine, following or not.
  virtual MachineNames machine_names(bool following) const = 0;

  // The first read of a table: hands out, in the order recorded, the records that match the
  // filter, only the last `limit` when given. It may hand out others beside them (a journal's
  // records from where its reading starts: they place sub-agents and hold ids), so the caller
  // keeps only those record_matches passes. Fails when the records cannot be read.
  virtual vesk_tui_core::Status read_matching(std::optional<std::size_t> limit, const RecordSink& on_record) = 0;
  // For a table printed as it is read: hands out what read_matching(limit) will, before it, from
  // a reader of its own and without notes (read_matching notes them), leaving the stream as it
  // was; records appended meanwhile may be in one read and not the other. Returns false, having
  // read nothing, for a source not read twice (a database), whose rows the caller keeps instead.
  // Fails when the records cannot be read.
  virtual vesk_tui_core::Result<bool> read_matching_ahead(std::optional<std::size_t> limit,
                                                          const RecordSink& on_record) = 0;
  // The first read of trees: every record of each tree that may pass the filter, each tree's
  // whole history in the order recorded; the caller applies the filter to the trees. A journal
  // found cut shorter is noted, `on_start_over` called, and read again from its start.
  // With `gathered`, a journal begins after its index of trees (FILE.trees, tree_index.h) when it
  // can be trusted, giving `gathered` its trees and ids, and keeps the index up to date.
  virtual vesk_tui_core::Status read_trees(const RecordSink& on_record, const std::function<void()>& on_start_over,
                                           const GatheredTrees* gathered = nullptr) = 0;
  // Follows for ever after the first read, handing out what arrives as that read did (matching
  // records, or records of whole trees), then calling `after_read`: a journal every
  // FOLLOW_INTERVAL, a database every TEAM_POLL_INTERVAL, slept through `env`. Returns only when
  // the records can no longer be read, with why (EXIT_FAILED).
  virtual CommandError follow(Environment& env, const RecordSink& on_record, const std::function<void()>& on_start_over,
                              const std::function<void()>& after_read) = 0;
  // For watch and notify instead of the reads above: the stream becomes a WaitFollower (and is
  // left empty). `note` must outlive the follower. Fails as WaitFollower::start says.
  virtual CommandResult<std::unique_ptr<WaitFollower>> follow_waits(const NoteSink& note, std::int64_t now_ms) = 0;
};

// The records `options` name for COMMAND: the team database of --from (open_team_view), else the
// journal (open_journal_view, reading `earlier` records); notes go to standard error. Fails as
// those do.
CommandResult<std::unique_ptr<RecordStream>> open_record_stream(const ParsedOptions& options, std::string_view command,
                                                                const Environment& env,
                                                                EarlierRecords earlier = EarlierRecords::Needed);

}  // namespace vesk_tui_journal
