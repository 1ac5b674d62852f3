#pragma once

#include <cstdint>
#include <string_view>

#include "tui-core/json/json.h"

namespace vesk_tui_core::resource {

// An unsigned 64-bit number as it travels on the wire: a JSON string of decimal digits.
struct WireDecimal {
  std::uint64_t value = 0;
};

// A JSON string of the value in base 10: no sign, no leading zeros ("0" for zero), in `arena`.
Json to_json(const WireDecimal& decimal, JsonArena& arena);

// True when `text` is exactly the wire form of some WireDecimal: "0", or 1 to 20 ASCII digits
// without a leading zero whose value is at most 18446744073709551615.
bool is_decimal_form(std::string_view text);

}  // namespace vesk_tui_core::resource
