#pragma once

#include <string_view>

#include "tui-core/json/json.h"

namespace vesk_test {

// The document read from `text`, which the test wrote and knows to be JSON; a reading failure
// stops the test program with the reader's message.
vesk_tui_core::JsonDocument json(std::string_view text);

}  // namespace vesk_test
