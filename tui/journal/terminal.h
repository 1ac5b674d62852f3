#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "tui/journal/environment.h"

namespace vesk_tui_journal {

// Whether output to `stream` gets colour: only on a terminal, and never while NO_COLOR is set to
// anything but the empty text (no-color.org).
bool colour_wanted(bool is_terminal, const char* no_color);
bool use_colour(std::FILE* stream, const Environment& env);
bool is_terminal(std::FILE* stream);

// The escape sequences of the few colours the views use; empty texts when colour is off.
struct Palette {
  std::string_view dim, red, green, yellow, cyan, bold, reset;
};
Palette palette(bool colour);

// `text` as wide as `width` terminal columns, padded with spaces on the right (or the left when
// `right_align`); counts one column per character, which holds for the ids, names and paths shown.
std::string pad(std::string_view text, std::size_t width, bool right_align = false);
// The number of characters of UTF-8 `text`.
std::size_t display_width(std::string_view text);
// `text` when it is at most `width` characters wide, else its first `width` - 1 characters and
// "…", cut on a character boundary.
std::string cut_to_width(std::string_view text, std::size_t width);

}  // namespace vesk_tui_journal
