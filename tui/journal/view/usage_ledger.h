#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tui/journal/view/agent_tree.h"
#include "tui/journal/view/journal_line.h"
#include "tui/journal/view/record_filter.h"
#include "tui/usage/prices.h"

namespace vesk_tui_journal {

// What one row (or one agent node) used: the calls' tokens, their estimated cost, and the time its
// agents spent working, in tools, and waiting for their person.
struct UsageNumbers {
  vesk_usage::TokenCounts tokens;
  std::uint64_t calls = 0;
  double cost_usd = 0;
  bool cost_known = true;  // false once a call's model, or a kind of token it used, has no price
  std::int64_t working_ms = 0;
  std::int64_t in_tool_ms = 0;
  std::int64_t waiting_ms = 0;
};

// How `usage` groups its rows.
enum class UsageBy { Session, Agent, Model, Day, Machine };

struct UsageRow {
  std::string key;
  std::string agent;  // the one agent that owns the row, else empty
  UsageNumbers numbers;
  bool times_known = true;  // false for rows by model: time belongs to agents, not to models
};

// Sums the journal's usage records and the time between each agent node's records, record by
// record in the order recorded. Each call counts once per tree and session, however many records
// hold it. A node's time runs from each of its records to its next one, in the state the record
// left it in (read as the trees read it): working, in a tool, or waiting for the person (from the
// wait's start); idle and finished time counts nowhere. Days are UTC, from the time a usage record
// or an interval began.
class UsageLedger {
 public:
  // `prices` must outlive the ledger.
  explicit UsageLedger(const vesk_usage::PriceTable& prices) : prices_(&prices) {}

  void add(const JournalLine& line);

  // The rows by `by`, of trees `filter` matches (tree_matches) and records at or after its
  // since_ms, in key order.
  std::vector<UsageRow> rows(UsageBy by, const RecordFilter& filter) const;

  // One agent node's numbers (its sub-agents' calls on their own nodes); null when it has none.
  std::optional<UsageNumbers> node(std::string_view tree_key, std::string_view node_id) const;

  // The models that had calls but no price, or no price for a kind their calls used.
  std::set<std::string> unpriced_models() const;

 private:
  struct Call {
    std::string tree_key, node_id, agent_id, session, agent, origin, model;
    std::optional<std::int64_t> at_ms;
    vesk_usage::TokenCounts tokens;
  };
  struct Interval {
    AgentState state;
    std::int64_t from_ms;
    std::int64_t ms;
  };
  struct NodeTime {
    std::vector<RecentEvent> recent;  // newest last
    AgentState state = AgentState::Unknown;
    std::optional<std::int64_t> since_ms;
    std::vector<Interval> intervals;
  };

  // The node of `call`: its sub-agent's, found by the native id, else the record's own.
  std::string node_of(const Call& call, const std::map<std::string, std::map<std::string, std::string>>& natives) const;

  const vesk_usage::PriceTable* prices_;
  AgentForest forest_;
  std::vector<Call> calls_;
  std::set<std::string> seen_;  // tree key, session and call id
  std::map<std::pair<std::string, std::string>, NodeTime> times_;  // by tree key and node id
};

// "YYYY-MM-DD" of a time in ms since the Unix epoch, in UTC.
std::string utc_day(std::int64_t ms);

}  // namespace vesk_tui_journal
