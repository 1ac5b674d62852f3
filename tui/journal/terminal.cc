#include "tui/journal/terminal.h"

#include <unistd.h>

#include "tui-core/text.h"
#include "tui/journal/command.h"

namespace vesk_tui_journal {

bool colour_wanted(bool is_terminal, const char* no_color) {
  return is_terminal && (no_color == nullptr || *no_color == '\0');
}

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool use_colour(std::FILE* stream, const Environment& env) {
  const auto no_color = env.variable("NO_COLOR");
  return colour_wanted(is_terminal(stream), no_color ? no_color->c_str() : nullptr);
}

Palette palette(bool colour) {
  if (!colour) return Palette{};
  return Palette{"\x1b[2m", "\x1b[31m", "\x1b[32m", "\x1b[33m", "\x1b[36m", "\x1b[1m", "\x1b[0m"};
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  return width;
}

std::string cut_to_width(std::string_view text, std::size_t width) {
  if (width == 0 || display_width(text) <= width) return std::string(text);
  std::size_t end = 0;
  for (std::size_t kept = 0; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && kept++ == width - 1) break;
  }
  return std::string(text.substr(0, end)) + "\xE2\x80\xA6";
}

std::string pad(std::string_view text, std::size_t width, bool right_align) {
  const std::size_t have = display_width(text);
  const std::string fill(have < width ? width - have : 0, ' ');
  return right_align ? fill + std::string(text) : std::string(text) + fill;
}

std::string message_line(std::string_view message) {
  return "vesk-tui-journal: " + vesk_tui_core::escape_unprintable(message) + "\n";
}

namespace {

void print_line(std::string_view message) {
  const std::string line = message_line(message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void print_error(std::string_view message) { print_line(message); }
void print_note(std::string_view message) { print_line(message); }

}  // namespace vesk_tui_journal
