#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tui-core/json/json.h"

namespace vesk_test {

using JsonPath = std::initializer_list<std::string_view>;

// The document read from `text`, which the test wrote and knows to be JSON; a reading failure
// stops the test program with the reader's message.
vesk_tui_core::JsonDocument json(std::string_view text);

// The value at `path` (object keys, or decimal indexes into arrays), or null when it is absent.
const vesk_tui_core::Json& at(const vesk_tui_core::Json& value, JsonPath path);
// The string at `path`, or "<absent>" when there is no string there.
std::string text_at(const vesk_tui_core::Json& value, JsonPath path);
// The compact text of the value at `path` ("null" when it is absent).
std::string compact_at(const vesk_tui_core::Json& value, JsonPath path);

// Sets the member named by the last key of `path` in the object the rest of `path` leads to, to a
// copy of the value made in the document. Stops the test program when that object is missing.
void set_at(vesk_tui_core::JsonDocument& document, JsonPath path, vesk_tui_core::Json value);
void set_at(vesk_tui_core::JsonDocument& document, JsonPath path, std::string_view text);
void set_at(vesk_tui_core::JsonDocument& document, JsonPath path, const char* text);
void set_at(vesk_tui_core::JsonDocument& document, JsonPath path, std::int64_t number);
// Removes the member named by the last key of `path`.
void erase_at(vesk_tui_core::JsonDocument& document, JsonPath path);

}  // namespace vesk_test
