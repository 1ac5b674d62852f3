#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One model call as an agent's own files record it: numbers and the model's name only, never any
// other text of the transcript.
namespace vesk_usage {

// Token counts with one meaning whatever the agent: `input` is the input neither read from nor
// written to a cache, so input + cache_read + cache_write_5m + cache_write_1h is all the input;
// reasoning tokens count in `output`. Claude prices two cache-write lifetimes apart; an agent that
// reports one lifetime, or none, puts its writes in `cache_write_5m`.
struct TokenCounts {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write_5m = 0;
  std::uint64_t cache_write_1h = 0;

  std::uint64_t cache_write() const { return cache_write_5m + cache_write_1h; }
  TokenCounts& operator+=(const TokenCounts& other);
  friend bool operator==(const TokenCounts&, const TokenCounts&) = default;
};

struct ModelCall {
  // What tells this call apart from every other of its session, stable however often and in
  // whatever state the file is read: the API's message or response id where the file has one.
  std::string id;
  std::string model;     // empty when the file does not say
  std::string agent_id;  // the sub-agent that made the call (Claude Code's agentId), else empty
  TokenCounts tokens;
  friend bool operator==(const ModelCall&, const ModelCall&) = default;
};

// The longest id and model name kept; a longer one is not a real id (the call is kept, cut).
inline constexpr std::size_t MAX_CALL_ID_BYTES = 200;
inline constexpr std::size_t MAX_MODEL_BYTES = 100;

// `text` cut to `max` bytes, with every byte outside printable ASCII replaced by '?': ids and
// model names reach the journal and terminals, and never carry anything else.
std::string plain_label(std::string_view text, std::size_t max);

// The calls of one file, each id once, in the order first seen.
class CallLog {
 public:
  // Adds `call`, or replaces the call of the same id (a later line of the same message carries
  // its final numbers).
  void keep(ModelCall call);
  const std::vector<ModelCall>& calls() const { return calls_; }
  std::vector<ModelCall> take() { return std::move(calls_); }

 private:
  std::vector<ModelCall> calls_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace vesk_usage
