#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk_tui_core {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 with every ill-formed sequence replaced by U+FFFD (for messages only).
std::string utf8_lossy(std::string_view bytes);

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` (valid UTF-8) without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// The longest prefix of `text` (valid UTF-8) of at most `max_bytes` that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// True when `text` holds a control character: C0 (below U+0020), DEL, or C1 (U+0080 to U+009F).
bool has_control_character(std::string_view text);

// The debug form of a text: quoted, with backslash escapes and \u{...} for characters that
// do not print. `text` should be valid UTF-8; ill-formed bytes are shown as U+FFFD.
std::string debug_text(std::string_view text);

// `text` with the characters the debug form escapes written as it writes them, except that the
// backslash and the double quote stand unchanged, and without the quotes: a message that keeps
// to one line and cannot act on a terminal, its text otherwise unchanged.
std::string escape_unprintable(std::string_view text);

}  // namespace vesk_tui_core
