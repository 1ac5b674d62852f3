#include "tui/journal/view/usage_ledger.h"

#include <ctime>

#include "tui-core/json/json.h"
#include "tui/journal/agent_names.h"
#include "tui/usage/usage_record.h"

namespace vesk_tui_journal {
namespace {

constexpr std::size_t RECENT_EVENTS = 8;

// The bucket a state's time goes to; nothing for idle, finished and unknown time.
std::int64_t UsageNumbers::*bucket(AgentState state) {
  switch (state) {
    case AgentState::Working: return &UsageNumbers::working_ms;
    case AgentState::InTool: return &UsageNumbers::in_tool_ms;
    case AgentState::WaitingApproval:
    case AgentState::WaitingAnswer: return &UsageNumbers::waiting_ms;
    default: return nullptr;
  }
}

void add_call(UsageNumbers& n, const vesk_usage::TokenCounts& tokens, const vesk_usage::PriceTable& prices,
              std::string_view model) {
  n.tokens += tokens;
  ++n.calls;
  const vesk_usage::ModelPrices* priced = vesk_usage::find_prices(prices, model);
  const std::optional<double> cost = priced ? vesk_usage::cost_usd(*priced, tokens) : std::nullopt;
  if (cost)
    n.cost_usd += *cost;
  else
    n.cost_known = false;
}

}  // namespace

std::string utc_day(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

void UsageLedger::add(const JournalLine& line) {
  if (line.kind == vesk_usage::USAGE_RECORD_KIND) {
    auto document = vesk_tui_core::read_json(line.text);
    if (!document) return;
    const vesk_tui_core::Json* event = vesk_tui_core::json_member(document->root(), "event");
    if (event == nullptr) return;
    auto calls = vesk_usage::read_usage_calls(*event);
    if (!calls) return;
    const std::string key = tree_key(line);
    const std::string session(line.field("agent_session_id"));
    for (auto& call : *calls) {
      if (!seen_.insert(key + '\0' + session + '\0' + call.id).second) continue;
      calls_.push_back({key, std::string(line.field("agent_node_id")), std::move(call.agent_id), session,
                        std::string(agent_name(line.agent)), line.origin, std::move(call.model), line.recorded_at_ms,
                        call.tokens});
    }
    return;
  }
  const AgentNode* node = forest_.add(line);
  if (node == nullptr || !line.recorded_at_ms) return;
  NodeTime& t = times_[{tree_key(line), node->agent_node_id}];
  const std::int64_t at = *line.recorded_at_ms;
  if (t.since_ms && at > *t.since_ms && bucket(t.state) != nullptr)
    t.intervals.push_back({t.state, *t.since_ms, at - *t.since_ms});
  t.recent.push_back({line.kind, std::string(line.field("tool_name")), line.native_event, line.sequence,
                      line.recorded_at, line.recorded_at_ms, line.agent, line.notification_type});
  if (t.recent.size() > RECENT_EVENTS) t.recent.erase(t.recent.begin());
  // Each record closes the interval before it, so a wait counts from its own record on, whatever
  // later records of the node leave it in the same wait.
  t.state = read_state(t.recent).first;
  t.since_ms = at;
}

std::string UsageLedger::node_of(const Call& call,
                                 const std::map<std::string, std::map<std::string, std::string>>& natives) const {
  if (!call.agent_id.empty()) {
    if (auto tree = natives.find(call.tree_key); tree != natives.end())
      if (auto found = tree->second.find(call.agent_id); found != tree->second.end()) return found->second;
  }
  return call.node_id;
}

std::vector<UsageRow> UsageLedger::rows(UsageBy by, const RecordFilter& filter) const {
  std::map<std::string, UsageRow> rows;
  std::map<std::string, std::set<std::string>> agents_of;
  const std::vector<AgentTree> trees = forest_.trees();
  std::map<std::string, const AgentTree*> by_key;
  for (const AgentTree& tree : trees) by_key[tree_key(tree.origin, tree.agent_tree_id)] = &tree;
  auto tree_wanted = [&](const std::string& key) {
    auto found = by_key.find(key);
    return found == by_key.end() ? filter.agents.empty() && filter.trees.empty() && filter.sessions.empty()
                                 : tree_matches(filter, *found->second);
  };
  auto row_for = [&](const std::string& key, const std::string& agent) -> UsageRow& {
    UsageRow& row = rows[key];
    row.key = key;
    row.times_known = by != UsageBy::Model;
    agents_of[key].insert(agent);
    return row;
  };
  auto machine = [](const std::string& origin) { return origin.empty() ? std::string("local") : origin; };
  for (const Call& call : calls_) {
    if (filter.since_ms && (!call.at_ms || *call.at_ms < *filter.since_ms)) continue;
    if (!tree_wanted(call.tree_key)) continue;
    std::string key;
    switch (by) {
      case UsageBy::Session: key = call.session; break;
      case UsageBy::Agent: key = call.agent; break;
      case UsageBy::Model: key = call.model.empty() ? "unknown" : call.model; break;
      case UsageBy::Day: key = call.at_ms ? utc_day(*call.at_ms) : "unknown"; break;
      case UsageBy::Machine: key = machine(call.origin); break;
    }
    add_call(row_for(key, call.agent).numbers, call.tokens, *prices_, call.model);
  }
  if (by != UsageBy::Model) {
    for (const auto& [where, t] : times_) {
      if (!tree_wanted(where.first)) continue;
      const AgentTree* tree = by_key.count(where.first) ? by_key.at(where.first) : nullptr;
      if (tree == nullptr) continue;
      const std::string agent(agent_name(tree->agent));
      for (const Interval& interval : t.intervals) {
        if (filter.since_ms && interval.from_ms < *filter.since_ms) continue;
        std::string key;
        switch (by) {
          case UsageBy::Session: key = tree->sessions.empty() ? std::string() : tree->sessions.front(); break;
          case UsageBy::Agent: key = agent; break;
          case UsageBy::Day: key = utc_day(interval.from_ms); break;
          case UsageBy::Machine: key = machine(tree->origin); break;
          case UsageBy::Model: break;
        }
        row_for(key, agent).numbers.*bucket(interval.state) += interval.ms;
      }
    }
  }
  std::vector<UsageRow> out;
  for (auto& [key, row] : rows) {
    if (agents_of[key].size() == 1) row.agent = *agents_of[key].begin();
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<UsageNumbers> UsageLedger::node(std::string_view key, std::string_view node_id) const {
  std::map<std::string, std::map<std::string, std::string>> natives;
  for (const AgentTree& tree : forest_.trees())
    for (const AgentNode& n : tree.nodes)
      if (!n.native_agent_id.empty()) natives[tree_key(tree.origin, tree.agent_tree_id)][n.native_agent_id] = n.agent_node_id;
  std::optional<UsageNumbers> numbers;
  for (const Call& call : calls_)
    if (call.tree_key == key && node_of(call, natives) == node_id) {
      if (!numbers) numbers.emplace();
      add_call(*numbers, call.tokens, *prices_, call.model);
    }
  if (auto t = times_.find({std::string(key), std::string(node_id)}); t != times_.end())
    for (const Interval& interval : t->second.intervals) {
      if (!numbers) numbers.emplace();
      (*numbers).*bucket(interval.state) += interval.ms;
    }
  return numbers;
}

std::set<std::string> UsageLedger::unpriced_models() const {
  std::set<std::string> models;
  for (const Call& call : calls_) {
    const vesk_usage::ModelPrices* priced = vesk_usage::find_prices(*prices_, call.model);
    if (!priced || !vesk_usage::cost_usd(*priced, call.tokens)) models.insert(call.model.empty() ? "unknown" : call.model);
  }
  return models;
}

}  // namespace vesk_tui_journal
