#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_tui_journal {

// Ids abbreviated as git abbreviates commits: the shortest beginning, of at least 8 characters
// (after the prefix of a topology id, "agenttree_" or "agentnode_"), that no other id held shares.
class ShortIds {
 public:
  // Holds `id` (ignored when empty).
  void add(std::string_view id);

  // The short form of `id`, unique among the ids held; `id` itself when it is not longer. An id
  // not held is shortened against the ids held all the same.
  std::string shorten(std::string_view id) const;

  // The ids held that start with `prefix`, in sorted order, at most `limit` of them.
  std::vector<std::string> starting_with(std::string_view prefix, std::size_t limit) const;

  std::size_t size() const { return ids_.size(); }

 private:
  std::set<std::string, std::less<>> ids_;
};

}  // namespace vesk_tui_journal
