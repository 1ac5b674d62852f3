#pragma once

#include <cstdint>

namespace vesk_tui_core::json_bytes {

inline constexpr std::uint64_t ONES = 0x0101010101010101ULL;
inline constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// The high bit of each of the eight bytes (little-endian) that compact text escapes: a quote, a
// backslash or a control byte. Bits above the lowest may be false positives (a borrow carries
// upwards), the lowest one never is.
inline std::uint64_t escape_mask(std::uint64_t word) {
  const std::uint64_t control = (word - ONES * 0x20) & ~word;
  const std::uint64_t quote = word ^ (ONES * '"');
  const std::uint64_t backslash = word ^ (ONES * '\\');
  return (control | ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash)) & HIGHS;
}

}  // namespace vesk_tui_core::json_bytes
