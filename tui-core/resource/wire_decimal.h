#pragma once

#include <cstdint>

#include "tui-core/json/json.h"

namespace vesk_tui_core::resource {

// An unsigned 64-bit number as it travels on the wire: a JSON string of decimal digits.
struct WireDecimal {
  std::uint64_t value = 0;
};

Json to_json(const WireDecimal& decimal);

}  // namespace vesk_tui_core::resource
