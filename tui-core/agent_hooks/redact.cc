#include "tui-core/agent_hooks/redact.h"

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

// The marker is static text: replacing a value allocates nothing and never copies the rest.
void replace_with_marker(Json& value) { value = Json::view(REDACTED); }

void redact_value(Json& value, bool keep_string, std::string& scratch);

void redact_fields(Json& value, std::string& scratch) {
  switch (value.kind()) {
    case JsonKind::String: replace_with_marker(value); break;
    case JsonKind::Array:
      for (Json& element : value.items()) redact_value(element, false, scratch);
      break;
    case JsonKind::Object:
      for (JsonMember& member : value.members()) {
        fold_into(member.key(), scratch);
        if (is_sensitive(scratch)) {
          replace_with_marker(member.value);
          continue;
        }
        redact_value(member.value, is_preserved(scratch), scratch);
      }
      break;
    default: break;
  }
}

void redact_value(Json& value, bool keep_string, std::string& scratch) {
  if (value.is_array() || value.is_object()) {
    redact_fields(value, scratch);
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
  std::string scratch;
  redact_fields(value, scratch);
}

void redact_agent_value(Json& value, bool keep_string) {
  std::string scratch;
  redact_value(value, keep_string, scratch);
}

Json raw_input_replacement(JsonArena& arena) {
  Json replacement = arena.object();
  replacement.set(arena, "reason", Json::view("raw_input"));
  replacement.set(arena, "redacted", Json::boolean(true));
  return replacement;
}

}  // namespace vesk_tui_core::agent_hooks
