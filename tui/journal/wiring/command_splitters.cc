/*
 * Quotes a path into one shell word, splits a command text back into words, and judges whether a
 * shell would do nothing beyond running those words. quote_word writes text that split_words turns
 * back into the same word. split_words performs no expansion, so its words match what a shell runs
 * only for a command is_simple_command accepts. Quoting and that check share is_plain as their one
 * list of harmless characters, so a change to it moves both.
 */
#include "tui/journal/wiring/command_splitters.h"

namespace vesk_tui_journal {
namespace {

// Characters neither a shell nor shlex treats specially anywhere in a word.
bool is_plain(char c) {
  // Explicit ranges keep the answer independent of the locale. `=` is left out, so `A=1 x`, an
  // assignment to a shell, is not taken for a program name.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '/' || c == '+' || c == ',' || c == ':' || c == '@' || c == '%';
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

bool needs_quoting(std::string_view word) {
  if (word.empty()) return true;
  for (char c : word)
    if (!is_plain(c)) return true;
  return false;
}

std::string quote_word(std::string_view word) {
  if (!needs_quoting(word)) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::optional<std::vector<std::string>> split_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty() so that `''` still yields one empty word.
  bool in_word = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (is_blank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const std::size_t close = command.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(command.substr(i + 1, close - i - 1));
      // Stops on the closing quote without ending the word: `x'y'"z"` gives `xyz`.
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= command.size()) return std::nullopt;
        const char d = command[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < command.size()) {
          const char next = command[i + 1];
          if (next == '\\' || next == '"' || next == '$' || next == '`' || next == '\n') {
            if (next != '\n') word += next;
            ++i;
            continue;
          }
        }
        word += d;
      }
    } else if (c == '\\') {
      if (i + 1 >= command.size()) return std::nullopt;
      if (command[i + 1] != '\n') word += command[i + 1];
      ++i;
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

bool is_simple_command(std::string_view command) {
  const std::size_t start = command.find_first_not_of(" \t");
  // Drops the blanks and the tilde but keeps the slash, so any later unquoted `~` fails is_plain.
  if (start != std::string_view::npos && command.substr(start).starts_with("~/")) command.remove_prefix(start + 1);
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\'') {
      i = command.find('\'', i + 1);
      if (i == std::string_view::npos) return false;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= command.size() || command[i] == '$' || command[i] == '`') return false;
        if (command[i] == '"') break;
        // Skips the escaped character, so `\$` passes; a backslash at the very end moves past the
        // text and is refused above.
        if (command[i] == '\\') ++i;
      }
    } else if (c == '\\') {
      if (++i >= command.size() || command[i] == '\n') return false;
    } else if (!is_plain(c) && c != ' ' && c != '\t') {
      return false;
    }
  }
  return true;
}

}  // namespace vesk_tui_journal
