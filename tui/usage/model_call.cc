#include "tui/usage/model_call.h"

namespace vesk_usage {

TokenCounts& TokenCounts::operator+=(const TokenCounts& other) {
  input += other.input;
  output += other.output;
  cache_read += other.cache_read;
  cache_write_5m += other.cache_write_5m;
  cache_write_1h += other.cache_write_1h;
  return *this;
}

std::string plain_label(std::string_view text, std::size_t max) {
  std::string out(text.substr(0, max));
  for (char& c : out)
    if (c < 0x20 || c > 0x7e) c = '?';
  return out;
}

void CallLog::keep(ModelCall call) {
  auto [at, added] = index_.emplace(call.id, calls_.size());
  if (added)
    calls_.push_back(std::move(call));
  else
    calls_[at->second] = std::move(call);
}

}  // namespace vesk_usage
