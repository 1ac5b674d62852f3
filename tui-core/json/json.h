#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tui-core/error.h"

namespace vesk_tui_core {

// The JSON document model: objects keep members in ascending byte order of their names, and a
// number keeps the form it was read or built in (unsigned, negative integer, or double).
// Build non-negative integers from unsigned C++ types so they take the unsigned form.
using Json = nlohmann::json;

inline constexpr int MAX_JSON_DEPTH = 127;

// Reads exactly one JSON value surrounded only by space, tab, line feed and carriage return,
// with arrays and objects nested at most `max_depth` deep. Fails with the reader's message.
Result<Json> parse_json(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// As parse_json, without building a message on failure.
std::optional<Json> try_parse_json(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// Appends the compact JSON text of `value` to `out`.
void write_compact(const Json& value, std::string& out);
std::string to_compact(const Json& value);

// Equality that keeps the number forms apart: 1, 1.0 and -1 are three different kinds of value.
bool json_equal(const Json& a, const Json& b);

// The member `name` of `object`, or null when `object` is not an object or has no such member.
const Json* json_member(const Json& object, std::string_view name);

// The value as a non-negative integer (unsigned form; an integer-form value >= 0 counts too),
// or nothing for any other value, floats included.
std::optional<std::uint64_t> json_as_u64(const Json& value);

}  // namespace vesk_tui_core
