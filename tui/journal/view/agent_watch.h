#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/journal/view/agent_tree.h"
#include "tui/journal/view/journal_line.h"

// What watch and notify follow: the agent trees of a journal kept up to date record by record,
// who waits for the user, and which waits are new.
namespace vesk_tui_journal {

// One agent waiting for the user.
struct Wait {
  std::string agent;       // the agent's one name (claude-code for claude)
  std::string folder;      // the working directory its records name, or empty
  std::string sub_agent;   // agent_label of the waiting node: empty for a tree's main agent
  std::string what;        // "approval", "an answer" or "a plan review"
  std::string tool;        // the tool it concerns, or empty
  std::string session;     // the session of the tree's main agent, or empty
  std::string agent_node_id;
  std::string agent_tree_id;
  std::uint64_t sequence = 0;              // of the event that began the wait
  std::optional<std::int64_t> since_ms;    // when it began, when the record has a time
  std::string machine = {};  // the machine it runs on, for a team database's records; else empty

  // "approval for Bash", "an answer", ...
  std::string what_text() const;
};

class AgentWatch {
 public:
  // Adds a record; the trees it touches are read again by the next refresh().
  void add(const JournalLine& line);
  // Forgets every record, as when the journal was cut shorter; the waits found next are not new.
  void clear();
  // Reads again the trees that records were added to since the last refresh. Returns whether any were.
  bool refresh();

  // The trees as of the last refresh, oldest first.
  const std::vector<AgentTree>& trees() const { return trees_; }
  // Every agent waiting as of the last refresh, the longest wait first.
  const std::vector<Wait>& waits() const { return waits_; }
  // The waits that began since the last call, oldest first. The first call returns none: waits
  // already in the journal when watching began are not new.
  std::vector<Wait> new_waits();

 private:
  AgentForest forest_;
  std::vector<AgentTree> trees_;
  std::vector<Wait> waits_;  // of trees_, kept so that a redraw for a timer reads no tree
  std::set<std::string, std::less<>> changed_;
  std::set<std::pair<std::string, std::uint64_t>> seen_waits_;  // node id and the sequence that began it
  bool primed_ = false;
};

// The waits of one tree.
std::vector<Wait> tree_waits(const AgentTree& tree);

// A wait as one compact JSON line (no line feed): agent, what, tool, folder, session, node, tree,
// sub_agent, sequence and since (RFC 3339), the members that are known.
std::string wait_json(const Wait& wait);

// A duration for a live timer: "42s", "3:05", "1:02:09".
std::string elapsed_text(std::int64_t ms);

}  // namespace vesk_tui_journal
