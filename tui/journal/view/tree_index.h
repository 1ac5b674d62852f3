#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui-core/error.h"
#include "tui/journal/view/agent_tree.h"
#include "tui/journal/view/journal_tail.h"
#include "tui/journal/view/journal_view.h"

// FILE.trees: the agent trees of a journal as the views gather them, kept beside it so that a view
// reads only the records after it (as git keeps its commit-graph). It is a cache: whatever it
// holds is checked, and a view never shows anything else for it than the journal would give.
namespace vesk_tui_journal {

// The index of the journal `journal_path`: "FILE.trees".
std::string tree_index_path(const std::string& journal_path);

// What an index covers: every record of `files` (the journal's files, oldest first, as
// JournalTail::files gave them) up to `covered` in the last of them.
struct IndexCovers {
  std::vector<JournalTail::FileId> files;
  JournalTail::Position covered;
  std::uint64_t records = 0;  // records read into it
};

// What an index holds: the trees and ids of the records it covers.
struct TreeIndex {
  AgentForest forest;
  JournalIds ids;
  IndexCovers covers;
};

// The index text of the trees and ids of the records `covers` says: a header naming the format
// and AgentForest::RULES_VERSION, what it covers, the trees, the ids, and a SHA-256 of all that.
std::string encode_tree_index(const AgentForest& forest, const JournalIds& ids, const IndexCovers& covers);
// Reads an index text. Fails, saying why, when it is of another format or rules version, cut
// short, or does not hold together.
vesk_tui_core::Result<TreeIndex> decode_tree_index(std::string_view text);

// The index of `journal_path`, when there is one to trust: nothing when it is missing, is not a
// regular file the user alone may change (the journal's own checks), or decode_tree_index fails.
std::optional<TreeIndex> read_tree_index(const std::string& journal_path);

// Writes `index` as the index of `journal_path`: a temporary file beside it, renamed over the old
// one, so that a reader sees the old index or the new one whole. Fails when it cannot be written.
vesk_tui_core::Status write_tree_index(const std::string& journal_path, const AgentForest& forest,
                                       const JournalIds& ids, const IndexCovers& covers);

// Makes `tail` (opened on the whole journal, not read yet) begin after what `index` covers, and
// gives the forest and ids to begin with: only when the journal's files up to the covered one are
// still those the index read, and the covered file still holds the same last line. Otherwise
// leaves `tail` as it was and gives nothing. Fails when the files cannot be looked at.
vesk_tui_core::Result<bool> resume_from_index(JournalTail& tail, const TreeIndex& index);

// How many records a view reads after the index before it writes the index anew.
inline constexpr std::uint64_t INDEX_BEHIND_RECORDS = 1000;

// Reads the whole journal of `tail` (opened on every file, not read yet) as read_records does,
// handing each record to `on_record`, which gathers it into `forest` and `ids`; but first, when
// the journal's index can be trusted (resume_from_index), gives `forest` and `ids` its trees and
// ids and reads only what follows it. Writes the index anew when there was none to trust, or when
// it was `behind` records or more behind; a failure to write it is no failure of the read. Fails
// when the journal cannot be read.
vesk_tui_core::Status gather_trees(JournalTail& tail, AgentForest& forest, JournalIds& ids, const NoteSink& note,
                                   const std::function<void(JournalLine&&)>& on_record,
                                   const std::function<void()>& on_start_over,
                                   std::uint64_t behind = INDEX_BEHIND_RECORDS);

}  // namespace vesk_tui_journal
