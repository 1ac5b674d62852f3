/*
 * Checks the formatter and the parser against fixed instants, first together and then the parser
 * alone. The first table sends each instant to text and back, the second feeds the parser accepted
 * variants and near misses. Expected values are literal numbers, so an error shared by both
 * directions still shows.
 */
#include "tui/server/recorded_at.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using vesk_tui_server::format_recorded_at;
using vesk_tui_server::parse_rfc3339_ms;

TEST(RecordedAt, IsUtcWithMillisecondsTruncated) {
  static const struct {
    std::int64_t micros;  // since the Unix epoch
    const char* text;
    const char* note;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z", "the epoch"},
      // 2026-12-15T09:30:00Z is 1797327000 s (date -u -d 2026-12-15T09:30:00Z +%s).
      {1797327000123999, "2026-12-15T09:30:00.123Z", "microseconds are cut, not rounded"},
      {951782400000000, "2000-02-29T00:00:00.000Z", "a leap day"},
      {-1000, "1969-12-31T23:59:59.999Z", "before the epoch rounds down"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_recorded_at(system_clock::time_point(microseconds(c.micros))), c.text) << c.note;
    // Integer division truncates toward zero, so negative values are shifted by 999 first to round
    // down: (-1000 - 999) / 1000 is -1, the millisecond before the epoch.
    EXPECT_EQ(parse_rfc3339_ms(c.text), c.micros >= 0 ? c.micros / 1000 : (c.micros - 999) / 1000) << c.note;
  }
}

// Most accepted forms name the same instant, 1797327000 s, so a wrong offset sign or fraction
// scale shows up as a plain difference.
TEST(RecordedAt, ReadsRfc3339AndRefusesWhatIsNot) {
  static const struct {
    const char* text;
    std::optional<std::int64_t> ms;
    const char* note;
  } cases[] = {
      {"2026-12-15T09:30:00Z", 1797327000000, "no fraction"},
      {"2026-12-15t09:30:00.5z", 1797327000500, "lower-case t and z, one fraction digit"},
      {"2026-12-15 09:30:00.123456789Z", 1797327000123, "a space for T, digits past ms dropped"},
      {"2026-12-15T10:30:00+01:00", 1797327000000, "an offset east"},
      {"2026-12-15T04:00:00-05:30", 1797327000000, "an offset west with minutes"},
      {"2026-12-15T09:30:00", std::nullopt, "no zone"},
      {"2026-12-15T09:30:00.Z", std::nullopt, "a dot without digits"},
      {"2026-02-30T09:30:00Z", std::nullopt, "no such day"},
      {"2026-12-15T24:00:00Z", std::nullopt, "hour 24"},
      {"2026-12-15T09:30:60Z", std::nullopt, "leap seconds are not taken"},
      {"2026-12-15T09:30:00Z ", std::nullopt, "trailing space"},
      {"2026-12-15", std::nullopt, "a date alone"},
      {"", std::nullopt, "empty"},
  };
  // Comparing optionals covers both outcomes: a refusal equals nullopt, and a value must match
  // exactly.
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.note << ": " << c.text;
}

}  // namespace
