/*
 * Converts between clock time and RFC 3339 text at millisecond precision. The parser walks the
 * text once with a cursor, `at`, that the two helpers advance, and gives up at the first character
 * that does not fit. Ranges are checked only after the whole text has matched, and the zone offset
 * is subtracted last to reach UTC.
 */
#include "tui/server/recorded_at.h"

#include <cstdio>

namespace vesk_tui_server {

namespace {

using namespace std::chrono;

// Reads exactly `digits` decimal digits at `at`, moving past them.
std::optional<int> take_digits(std::string_view text, std::size_t& at, std::size_t digits) {
  // Relies on `at` never exceeding text.size(), since the unsigned subtraction would otherwise
  // wrap. A failure leaves `at` where it was.
  if (text.size() - at < digits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return value;
}

// Consumes one character if it is in `one_of`. On a mismatch `at` stays put, so a caller can try
// an optional part and go on.
bool take(std::string_view text, std::size_t& at, std::string_view one_of) {
  if (at >= text.size() || one_of.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

}  // namespace

std::string format_recorded_at(system_clock::time_point when) {
  // floor rounds toward the past even before 1970: -1 ms falls in day -1, leaving a time of day of
  // 23:59:59.999 rather than a negative one.
  const auto ms = floor<milliseconds>(when);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
  std::size_t at = 0;
  auto y = take_digits(text, at, 4);
  if (!y || !take(text, at, "-")) return std::nullopt;
  auto mo = take_digits(text, at, 2);
  if (!mo || !take(text, at, "-")) return std::nullopt;
  auto d = take_digits(text, at, 2);
  if (!d || !take(text, at, "Tt ")) return std::nullopt;
  auto h = take_digits(text, at, 2);
  if (!h || !take(text, at, ":")) return std::nullopt;
  auto mi = take_digits(text, at, 2);
  if (!mi || !take(text, at, ":")) return std::nullopt;
  auto s = take_digits(text, at, 2);
  if (!s) return std::nullopt;
  int millis = 0;
  if (take(text, at, ".")) {
    std::size_t digits = 0;
    // Digits after the third are counted but not accumulated, so a long fraction cannot overflow
    // `millis`.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      if (digits < 3) millis = millis * 10 + (text[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up: ".5" reads as 5 and becomes 500.
    for (std::size_t i = digits; i < 3; ++i) millis *= 10;
  }
  int offset_minutes = 0;
  if (!take(text, at, "Zz")) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at++] == '-' ? -1 : 1;
    auto oh = take_digits(text, at, 2);
    if (!oh || !take(text, at, ":")) return std::nullopt;
    auto om = take_digits(text, at, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // "-05:30" gives -330, and subtracting that from 04:00 local yields 09:30 UTC.
    offset_minutes = sign * (*oh * 60 + *om);
  }
  if (at != text.size()) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // date.ok() must come before the sys_days conversion, which would carry February 30 over into
  // March.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const auto local = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s} + milliseconds{millis};
  return duration_cast<milliseconds>((local - minutes{offset_minutes}).time_since_epoch()).count();
}

}  // namespace vesk_tui_server
