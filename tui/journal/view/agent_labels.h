#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tui/journal/view/journal_line.h"

namespace vesk_tui_journal {

// The AGENT of show's rows for a journal read record by record: the agent each record counts on,
// placed by the rules AgentForest places by (agent_tree.h), named as agent_label names it. It
// keeps only what a label needs, a few dozen bytes a node and none a record, so that a table of
// every record of a long journal is printed in memory that does not grow with the records.
class AgentLabels {
 public:
  // Places `line` and returns the label of the agent it counted on: what agent_label says of the
  // node AgentForest::add would give, the empty text when it gives none.
  std::string add(const JournalLine& line);

  // How many agent nodes are held.
  std::size_t size() const { return nodes_.size(); }

 private:
  // A node or a native agent id of a tree, digested: ids are long and there is one per session.
  using Key = std::array<std::uint8_t, 16>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      std::size_t h;
      std::memcpy(&h, key.data(), sizeof h);
      return h;
    }
  };
  // What the label of a node is made of; each text interned, null when none was said.
  struct Node {
    const std::string* name = nullptr;
    const std::string* type = nullptr;
    const std::string* native_agent = nullptr;    // the first native agent id, shortened
    const std::string* native_session = nullptr;  // the first own session id, shortened
    Key native_agent_key{};                       // the first native agent id, as by_native_agent_ holds it
    std::int8_t relation_strength = -1;
    bool root = false;  // the relation kept is "root"
  };

  static Key key_of(const JournalLine& line, char what, std::string_view id);
  const std::string* intern(std::string_view text);
  static std::string label_of(const Node& node, std::string_view node_id);

  std::unordered_map<Key, Node, KeyHash> nodes_;
  std::unordered_map<Key, Key, KeyHash> by_native_agent_;
  std::unordered_set<std::string> texts_;
};

}  // namespace vesk_tui_journal
