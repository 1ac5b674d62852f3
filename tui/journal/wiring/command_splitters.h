#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The words of a hook command as agents read them: a POSIX shell, or Python's shlex (Hermes),
// which split quoted words alike.
namespace vesk_tui_journal {

// True when `word` holds a character a shell or shlex would treat specially (space, quote,
// backslash, `$`, `*`, ...), so it must be quoted to stay one word; also for the empty word.
bool needs_quoting(std::string_view word);

// `word` as one word for both: unchanged when it needs no quoting, else in single quotes, each
// single quote inside written as '\''.
std::string quote_word(std::string_view word);

// The words of `command` under the quoting rules both share: single quotes, double quotes (where
// a backslash escapes only \ " $ ` and a line feed), a backslash outside quotes. Expansions are not
// performed: this recognises our own entries, it never runs anything. Nothing when a quote is
// left open or the text ends in a lone backslash.
std::optional<std::vector<std::string>> split_words(std::string_view command);

// True when a POSIX shell runs `command` as the program and arguments split_words finds and does
// nothing else: outside quotes only characters that need no quoting, spaces, tabs and backslash
// escapes, and a `~/` only at its very start (the user's own home); inside double quotes no `$`
// or backquote. A `;`, `$(...)`, `|`, a glob or a line feed outside quotes makes it false.
bool is_simple_command(std::string_view command);

}  // namespace vesk_tui_journal
