#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/journal/view/journal_line.h"
#include "tui/journal/view/record_filter.h"

namespace vesk_tui_journal {

// What an agent is doing, as its last events show it.
enum class AgentState { Unknown, Working, InTool, WaitingApproval, WaitingAnswer, Idle, Finished, Failed };

// "unknown", "working", "in_tool", "waiting_approval", "waiting_answer", "idle", "finished", "failed".
std::string_view state_name(AgentState state);

// One event of a node, as far as its state needs it.
struct RecentEvent {
  std::string kind;
  std::string tool_name;     // normalized tool_name, or empty
  std::string native_event;  // as the agent named it
  std::uint64_t sequence = 0;
  std::string recorded_at = {};  // empty when the record has no time
  std::optional<std::int64_t> recorded_at_ms = {};
  std::string agent = {};              // the record's source; empty for the rules of every agent
  // What the event is about, as its payload says: its notification_type, else its status type
  // (opencode's session.status); empty when it says neither.
  std::string detail = {};
};

// What read_state_of found: the state, the tool it concerns, and the event that set it (its index
// in the events given; absent for Unknown).
struct StateReading {
  AgentState state = AgentState::Unknown;
  std::string tool;
  std::optional<std::size_t> decided_by;
};
StateReading read_state_of(std::span<const RecentEvent> newest_last);

// The state that the newest decisive event of `newest_last` shows, and the tool it concerns (for
// in_tool and waiting_approval, when known). An event that says nothing about the state (a
// notification, a compaction: "agent.state.changed" without a tool) defers to the one before it.
// The wait rules (wait_rules.h) come before the kind: they say which of an agent's events open a
// dialog, end one, or are no signal at all. A question comes only from an agent's own question
// events, or from its own question tool by its exact name before the tool runs.
std::pair<AgentState, std::string> read_state(std::span<const RecentEvent> newest_last);

// Where a node hangs in its tree.
enum class Placement {
  Root,           // the tree's root agent
  Child,          // under its parent, which the journal holds
  ParentMissing,  // its parent is named but has no record in the journal
  ParentUnknown,  // no record says who its parent is
  InCycle,        // the parents its records name lead back to itself
};

// "root", "child", "parent_missing", "parent_unknown", "in_cycle".
std::string_view placement_name(Placement placement);

// An agent of a tree: one agent_node_id and what its records say.
struct AgentNode {
  std::string agent_node_id;
  std::string parent_agent_node_id;    // empty when no record names one
  std::string agent_relation;          // how the parent was established, from the record that said most
  std::string agent_identity_quality;  // from its latest record that has one
  std::string native_session_id;       // the agent's own session id, when it was identified by it
  std::string native_agent_id;         // the agent's own id (or name, for name_fallback), likewise
  std::string agent_name;
  std::string agent_type;
  std::uint64_t events = 0;
  // Of `events`, those recorded on another node that the view placed here: records that name this
  // agent by its native id while the hook placed them by their session.
  std::uint64_t reattributed_events = 0;
  std::uint64_t first_sequence = 0;
  std::uint64_t last_sequence = 0;
  std::string last_kind;
  std::string last_recorded_at;  // empty when the record has no time
  std::string cwd;               // the working directory its latest record that has one names
  AgentState state = AgentState::Unknown;
  std::string state_tool;
  // The event that set the state: its sequence and time (empty when it has none); 0 for Unknown.
  // A wait is one wait as long as these stay the same.
  std::uint64_t state_sequence = 0;
  std::string state_kind;  // the kind of that event
  std::string state_since;
  std::optional<std::int64_t> state_since_ms;
  Placement placement = Placement::Root;
  std::vector<std::size_t> children;  // indexes into the tree's nodes, oldest first
};

// One agent tree: every record with the same agent_tree_id.
struct AgentTree {
  std::string agent_tree_id;
  std::string agent;                  // the agent source of its records
  std::vector<std::string> sessions;  // the session ids its records carry, in order of appearance
  std::uint64_t events = 0;
  // Records of the tree that name no agent node (a child event without an id the hook could use).
  std::uint64_t unplaced_events = 0;
  std::uint64_t first_sequence = 0;
  std::uint64_t last_sequence = 0;
  std::string first_recorded_at;
  std::string last_recorded_at;
  std::optional<std::int64_t> last_recorded_ms;  // last_recorded_at in ms since the Unix epoch
  std::vector<AgentNode> nodes;  // oldest first
  std::vector<std::size_t> roots;    // nodes placed as roots
  std::vector<std::size_t> orphans;  // nodes that hang under the tree with a mark
  std::string origin = {};  // the machine its records came from; empty for the local journal
};

// True for the states in which the agent waits for the user.
bool is_waiting(AgentState state);

// True when any node of the tree waits for the user.
bool needs_you(const AgentTree& tree);

// How long a tree may go without a record before the views that show active trees hide it.
inline constexpr std::int64_t IDLE_HIDDEN_AFTER_MS = 30 * 60 * 1000;

// True when the tree needs you, or it has not finished (its top agents all finished or failed) and
// its last record is less than IDLE_HIDDEN_AFTER_MS older than `now_ms`.
bool is_active(const AgentTree& tree, std::int64_t now_ms);

// How the views name the agent a record counted on: empty for a tree's root agent; else its name,
// its type, or its native agent id, session id or node id, shortened.
std::string agent_label(const AgentNode& node);

// For a record the hook placed by its session that names a sub-agent by its native agent id: the
// sub-agent's type, or its id shortened; else the empty text.
std::string inside_agent_label(const JournalLine& line);

// How much a record's agent_relation says about its node's parent: a node keeps the parent (and
// the relation) of the record that said most, the latest of equals.
int relation_strength(std::string_view relation);

// Who a record says the agent it was placed on is, as its identity quality (`quality`) allows:
// its own session id ("session"), or its native agent id and name and type ("native",
// "native_root", "name_fallback"); empty members for anything else. A node keeps the first ids
// said and the latest name and type.
struct IdentitySaid {
  std::string_view native_session_id;
  std::string_view native_agent_id;
  std::string_view agent_name;
  std::string_view agent_type;
};
IdentitySaid identity_said(const JournalLine& line, std::string_view quality);

// For a record the hook placed by its session that names a sub-agent by its native agent id (not
// the root's, not in a child event): that id, which counts the record on the sub-agent's node when
// the tree has one; else the empty text.
std::string_view sub_agent_named_inside(const JournalLine& line);

// A node of a tree in the order the views list them, and its depth (0 for roots and orphans).
struct NodeAt {
  std::size_t node;
  std::size_t depth;
};

// Roots, then orphans, each followed by its descendants depth first, children oldest first.
std::vector<NodeAt> display_order(const AgentTree& tree);

// True when the tree is of one of `filter.agents`, has one of `filter.trees` as its id (or its
// beginning), and carries one of `filter.sessions` (or its beginning); an empty list always holds.
// The other members of the filter are not looked at.
bool tree_matches(const RecordFilter& filter, const AgentTree& tree);

// What tells a tree apart from every other: its id, and the machine that recorded it when it came
// from a team database (two machines' trees never merge, even under one id). The id alone for the
// local journal.
std::string tree_key(std::string_view origin, std::string_view agent_tree_id);
std::string tree_key(const JournalLine& line);

// Gathers the records of a journal into agent trees, record by record (so a followed journal can
// add records as they come).
//
// A record the hook placed by its session (the agent sends the root's session id with a sub-agent's
// calls) but that names a sub-agent by its native agent id is counted on that sub-agent's node when
// the tree has one: the sub-agent is who runs the tool or asks for approval. The record itself is
// not changed.
class AgentForest {
 public:
  // The version of the rules by which records are placed, named and their states and waits read
  // (here, in agent_tree.cc and wait_rules.cc): a saved forest (tree_index.h) made by other rules
  // is not used. Bump it with any change to them.
  static constexpr std::uint32_t RULES_VERSION = 1;

  // Adds the record; returns the node it counted on (null when it names none, and for a usage
  // record, which counts nowhere), valid until the next add.
  const AgentNode* add(const JournalLine& line);

  // The trees, oldest first, with every node placed and its state read.
  std::vector<AgentTree> trees() const;
  std::size_t tree_count() const { return trees_.size(); }
  // The tree at `index` (as trees() orders them) alone.
  AgentTree tree_at(std::size_t index) const;
  // The index of the tree whose tree_key is `key`, when the forest has it.
  std::optional<std::size_t> tree_index(std::string_view key) const;
  // Records that belong to no tree (no agent_tree_id).
  std::uint64_t records_outside_trees() const { return outside_; }

 private:
  // How many of a node's latest events are kept for reading its state.
  static constexpr std::size_t RECENT_EVENTS = 8;

  struct NodeRecord {
    AgentNode node;
    int relation_strength = -1;
    std::vector<RecentEvent> recent;  // newest last
  };
  struct TreeRecord {
    AgentTree tree;  // nodes, roots and orphans are filled in by trees()
    std::vector<NodeRecord> nodes;
    std::map<std::string, std::size_t, std::less<>> node_index;
    std::set<std::string, std::less<>> sessions;  // tree.sessions, for looking up
    // Nodes by the native agent id they were identified by, where records inside them may name it.
    std::map<std::string, std::size_t, std::less<>> by_native_agent;
  };

  // The node of the sub-agent that a record placed on `node_id` by its session names, or null.
  static NodeRecord* node_named_inside(TreeRecord& t, const JournalLine& line, std::string_view node_id);
  static void note_event(NodeRecord& n, const JournalLine& line);

  // Saves and restores the forest as it is (tree_index.cc).
  friend struct TreeIndexCodec;

  std::vector<TreeRecord> trees_;
  std::map<std::string, std::size_t, std::less<>> tree_index_;
  std::uint64_t outside_ = 0;
};

}  // namespace vesk_tui_journal
