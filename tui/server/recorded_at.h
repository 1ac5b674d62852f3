#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_tui_server {

// When the server appended a line, as the line's `recorded_at` carries it: RFC 3339 in UTC with
// milliseconds, "2026-12-15T09:30:00.123Z" (the fraction truncated, never rounded).
std::string format_recorded_at(std::chrono::system_clock::time_point when);

// Milliseconds since the Unix epoch of an RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", an optional
// fraction of any length (digits past the milliseconds are dropped), then "Z" or "+HH:MM"/"-HH:MM".
// "t", "z" and a space for the "T" are accepted too. Nothing when the text is not one.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace vesk_tui_server
