/*
 * Checks the writer and the recogniser of decimal strings, separately and against each other.
 */
#include "tui-core/resource/wire_decimal.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace vesk_tui_core::resource {
namespace {

TEST(WireDecimal, IsAJsonStringOfItsDigits) {
  static const struct {
    std::uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {10, "10"},
      {4294967296, "4294967296"},
      {UINT64_MAX, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    JsonArena arena;
    const Json json = to_json(WireDecimal{c.value}, arena);
    ASSERT_TRUE(json.is_string()) << c.text;
    EXPECT_EQ(json.str(), c.text);
    // Ties the two functions together: whatever to_json writes, is_decimal_form must accept.
    EXPECT_TRUE(is_decimal_form(json.str())) << c.text;
  }
}

// The 19 nines sort after the largest value as text, though they are smaller as a number, so they
// pass only because shorter texts skip the comparison. The text ending in 616 has the full 20
// digits and is refused by that comparison, while 21 digits are refused by length.
TEST(WireDecimal, DecimalFormAcceptsOnlyCanonicalDigitsUpToTheLargestValue) {
  static const struct {
    const char* text;
    bool expected;
    const char* note;
  } cases[] = {
      {"0", true, "zero"},
      {"1", true, "one digit"},
      {"18446744073709551615", true, "largest 64-bit value"},
      {"9999999999999999999", true, "19 digits"},
      {"18446744073709551616", false, "one above the largest"},
      {"99999999999999999999", false, "20 nines"},
      {"100000000000000000000", false, "21 digits"},
      {"00", false, "two zeros"},
      {"01", false, "leading zero"},
      {"+1", false, "sign"},
      {"-1", false, "negative"},
      {"1.0", false, "fraction"},
      {"1e3", false, "exponent"},
      {" 1", false, "leading space"},
      {"1 ", false, "trailing space"},
      {"", false, "empty"},
      {"\xd9\xa1", false, "non-ASCII digit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_decimal_form(c.text), c.expected) << c.note << ": " << c.text;
  }
}

}  // namespace
}  // namespace vesk_tui_core::resource
