#include "tui/journal/view/short_ids.h"

#include <algorithm>

#include "tui-core/text.h"

namespace vesk_tui_journal {

namespace {

constexpr std::size_t MIN_CHARS = 8;

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const auto mismatch = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin());
  return static_cast<std::size_t>(mismatch.first - a.begin());
}

// Topology ids ("agenttree_" and 32 hex digits) share their first 10 characters by design.
std::size_t least_kept(std::string_view id) {
  const std::size_t underscore = id.find('_');
  return underscore == 9 ? 10 + MIN_CHARS : MIN_CHARS;
}

}  // namespace

void ShortIds::add(std::string_view id) {
  if (!id.empty() && ids_.find(id) == ids_.end()) ids_.emplace(id);
}

std::string ShortIds::shorten(std::string_view id) const {
  std::size_t keep = least_kept(id);
  auto at = ids_.lower_bound(id);
  if (at != ids_.end() && *at == id) {
    auto next = std::next(at);
    if (next != ids_.end()) keep = std::max(keep, common_prefix(id, *next) + 1);
  } else if (at != ids_.end()) {
    keep = std::max(keep, common_prefix(id, *at) + 1);
  }
  if (at != ids_.begin()) keep = std::max(keep, common_prefix(id, *std::prev(at)) + 1);
  return std::string(vesk_tui_core::utf8_prefix(id, keep));
}

std::vector<std::string> ShortIds::starting_with(std::string_view prefix, std::size_t limit) const {
  std::vector<std::string> out;
  for (auto it = ids_.lower_bound(prefix); it != ids_.end() && out.size() < limit && it->starts_with(prefix); ++it)
    out.push_back(*it);
  return out;
}

}  // namespace vesk_tui_journal
