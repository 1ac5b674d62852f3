/*
 * Writes 64-bit values as JSON strings of decimal digits, and recognises that form by comparing
 * text, without converting it to a number.
 */
#include "tui-core/resource/wire_decimal.h"

#include <charconv>
#include <string>

namespace vesk_tui_core::resource {

Json to_json(const WireDecimal& decimal, JsonArena& arena) {
  // UINT64_MAX has 20 digits, so to_chars has room for any value and cannot fail.
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, decimal.value);
  return arena.string(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

bool is_decimal_form(std::string_view text) {
  static constexpr std::string_view UINT64_MAX_TEXT = "18446744073709551615";
  if (text == "0") return true;
  if (text.empty() || text.size() > UINT64_MAX_TEXT.size() || text.front() == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // Same length and digits only: byte order is numeric order.
  return text.size() < UINT64_MAX_TEXT.size() || text <= UINT64_MAX_TEXT;
}

}  // namespace vesk_tui_core::resource
