#include "tui-core/agent_hooks/redact.h"

#include <cstdint>
#include <cstring>

namespace vesk_tui_core::agent_hooks {
namespace {

constexpr std::string_view SENSITIVE_KEYS[] = {"key", "auth"};

constexpr std::string_view SENSITIVE_KEY_FRAGMENTS[] = {
    "password", "passwd", "passphrase", "secret",  "token",    "credential", "authorization", "cookie",
    "privatekey", "apikey", "accesskey", "input", "prompt", "stdin",      "paste",
};

constexpr std::string_view PRESERVED_KEY_SUFFIXES[] = {
    "id",     "cwd",    "directory", "worktree", "path",     "name", "type",
    "state",  "status", "relation",  "source",   "provider", "kind", "role",
};

constexpr char fold_byte(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
  return '\0';
}

// Folds into a buffer the caller reuses, so a pass over a large payload allocates almost nothing.
void fold_into(std::string_view text, std::string& out) {
  out.clear();
  for (char c : text) {
    if (char f = fold_byte(c)) out += f;
  }
}

bool is_sensitive(std::string_view folded) {
  for (std::string_view exact : SENSITIVE_KEYS) {
    if (folded == exact) return true;
  }
  for (std::string_view fragment : SENSITIVE_KEY_FRAGMENTS) {
    if (folded.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

bool is_preserved(std::string_view folded) {
  for (std::string_view suffix : PRESERVED_KEY_SUFFIXES) {
    if (folded.ends_with(suffix)) return true;
  }
  return false;
}

enum class KeyRule : std::uint8_t { Plain, Preserved, Sensitive };

// What a key asks for. Large payloads repeat the same few keys thousands of times (an array of
// records), so the rule of a short key is remembered by its exact bytes instead of recomputed.
class KeyRules {
 public:
  KeyRule of(std::string_view key) {
    if (key.size() > MAX_REMEMBERED) return compute(key);
    // The key as three zero-padded words: hashed and compared a word at a time.
    std::uint64_t words[3] = {0, 0, 0};
    std::memcpy(words, key.data(), key.size());
    std::uint64_t mixed = (words[0] * 0x9E3779B97F4A7C15ULL) ^ (words[1] * 0xC2B2AE3D27D4EB4FULL) ^
                          (words[2] * 0x165667B19E3779F9ULL) ^ key.size();
    mixed ^= mixed >> 29;
    const auto hash = static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
    // A few neighbouring slots, so two keys with one hash do not evict each other on every use.
    Slot* free = nullptr;
    for (std::size_t probe = 0; probe < PROBES; ++probe) {
      Slot& slot = slots_[(hash + probe) % SLOTS];
      if (!slot.used) {
        if (free == nullptr) free = &slot;
        continue;
      }
      if (slot.hash == hash && slot.size == key.size() && slot.words[0] == words[0] && slot.words[1] == words[1] &&
          slot.words[2] == words[2]) {
        return slot.rule;
      }
    }
    Slot& slot = free != nullptr ? *free : slots_[hash % SLOTS];
    slot.rule = compute(key);
    std::memcpy(slot.words, words, sizeof words);
    slot.size = static_cast<std::uint8_t>(key.size());
    slot.hash = hash;
    slot.used = true;
    return slot.rule;
  }

 private:
  static constexpr std::size_t SLOTS = 256;
  static constexpr std::size_t PROBES = 4;
  static constexpr std::size_t MAX_REMEMBERED = 24;

  KeyRule compute(std::string_view key) {
    fold_into(key, folded_);
    if (is_sensitive(folded_)) return KeyRule::Sensitive;
    return is_preserved(folded_) ? KeyRule::Preserved : KeyRule::Plain;
  }

  struct Slot {
    std::uint64_t words[3];
    std::uint32_t hash = 0;
    std::uint8_t size = 0;
    bool used = false;
    KeyRule rule = KeyRule::Plain;
  };
  Slot slots_[SLOTS];
  std::string folded_;
};

// The marker is static text: replacing a value allocates nothing and never copies the rest. It
// borrows REDACTED's own bytes; a literal may be a copy the compiler made (unoptimised builds do).
void replace_with_marker(Json& value) {
  static const Json MARKER = Json::borrow(REDACTED);
  value = MARKER;
}

void redact_value(Json& value, bool keep_string, KeyRules& rules);

void redact_fields(Json& value, KeyRules& rules) {
  switch (value.kind()) {
    case JsonKind::String: replace_with_marker(value); break;
    case JsonKind::Array:
      for (Json& element : value.items()) redact_value(element, false, rules);
      break;
    case JsonKind::Object:
      for (JsonMember& member : value.members()) {
        const KeyRule rule = rules.of(member.key());
        if (rule == KeyRule::Sensitive) {
          replace_with_marker(member.value);
          continue;
        }
        redact_value(member.value, rule == KeyRule::Preserved, rules);
      }
      break;
    default: break;
  }
}

void redact_value(Json& value, bool keep_string, KeyRules& rules) {
  if (value.is_array() || value.is_object()) {
    redact_fields(value, rules);
  } else if (value.is_string() && !keep_string) {
    replace_with_marker(value);
  }
}

}  // namespace

std::string fold_ascii_alnum(std::string_view text) {
  std::string folded;
  fold_into(text, folded);
  return folded;
}

void redact_agent_fields(Json& value) {
  KeyRules rules;
  redact_fields(value, rules);
}

void redact_agent_value(Json& value, bool keep_string) {
  KeyRules rules;
  redact_value(value, keep_string, rules);
}

Json raw_input_replacement(JsonArena& arena) {
  Json replacement = arena.object();
  replacement.set(arena, "reason", Json::literal("raw_input"));
  replacement.set(arena, "redacted", Json::boolean(true));
  return replacement;
}

}  // namespace vesk_tui_core::agent_hooks
