#pragma once

#include <string>
#include <string_view>

#include "tui-core/json/json.h"

namespace vesk_tui_core {

// Appends the compact JSON text of `value` to `out`: no white space, members in key order.
void write_compact(const Json& value, std::string& out);
std::string to_compact(const Json& value);

// Appends `value` as text for people to edit: members in their input order, one element or
// member per line, nested lines indented by `indent` more; empty containers stay "[]" and "{}".
void write_indented(const Json& value, std::string& out, std::string_view indent = "  ");

}  // namespace vesk_tui_core
