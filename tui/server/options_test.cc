/*
 * Tests server_options by giving it option texts and comparing the parsed values or the error
 * text. Each test starts from a minimal set that is accepted and changes only the options it is
 * about, so a refusal can be traced to them. The fault mode tests walk the MISBEHAVIOURS table
 * itself, which brings new rows under test without an edit here.
 */
#include "tui/server/options.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using vesk_tui_server::MISBEHAVIOURS;
using vesk_tui_server::server_options;
using vesk_tui_server::ServerOptionTexts;

// Both paths are required, so without them every case would be refused for the wrong reason.
// server_options only copies them, so no such files need to exist.
ServerOptionTexts with_socket_and_journal() {
  ServerOptionTexts given;
  given.socket = "s.sock";
  given.journal = "j.jsonl";
  return given;
}

ServerOptionTexts with_mode(const std::string& mode) {
  ServerOptionTexts given = with_socket_and_journal();
  given.misbehave = mode;
  return given;
}

// The usage is written by hand; a mode added to the table must show there too.
TEST(ServerOptions, EveryFaultModeIsSelectableByItsNameAndListedInTheUsage) {
  const std::string usage = vesk_tui_server::SERVER_USAGE;
  for (const auto& mode : MISBEHAVIOURS) {
    const std::string name(mode.name);
    auto options = server_options(with_mode(name));
    // ASSERT rather than EXPECT, because the lines below read through options, which holds no
    // value after a failure.
    ASSERT_TRUE(options) << name << ": " << options.error().chain();
    EXPECT_EQ(options->misbehaviour.name, mode.name);
    EXPECT_EQ(options->misbehaviour.answer, mode.answer) << name;
    EXPECT_NE(usage.find(name), std::string::npos) << name << " is missing from the usage";
  }
}

// The empty name is a mode that was given, unlike an absent option, so it is looked up and refused
// instead of meaning normal behaviour.
TEST(ServerOptions, RefusesAModeOutsideTheTable) {
  static const struct {
    const char* mode;
    const char* note;
  } cases[] = {
      {"normal", "the normal behaviour is no mode"},
      {"", "an empty name"},
      {"Close", "names are case-sensitive"},
  };
  for (const auto& c : cases) {
    auto options = server_options(with_mode(c.mode));
    ASSERT_FALSE(options) << c.note;
    EXPECT_EQ(options.error().chain(), "unknown --misbehave mode \"" + std::string(c.mode) + "\"") << c.note;
  }
}

TEST(ServerOptions, ServesNormallyWithoutAMode) {
  auto options = server_options(with_socket_and_journal());
  ASSERT_TRUE(options) << options.error().chain();
  EXPECT_TRUE(options->misbehaviour.records);
  EXPECT_EQ(options->misbehaviour.answer, vesk_tui_server::Answer::Served);
  EXPECT_EQ(options->misbehaviour.delivery, vesk_tui_server::Delivery::AtOnce);
}

// The defaults come first, since the accepted rows below expect them for each option they leave
// out.
TEST(ServerOptions, RotationOptionsReadSizesCountsAndDays) {
  auto defaults = server_options(with_socket_and_journal());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->rotation.rotate_size, 67108864u) << "64 MiB";
  EXPECT_EQ(defaults->rotation.keep, 8u);
  EXPECT_EQ(defaults->rotation.keep_days, std::nullopt);
  // An empty pair of braces leaves that option absent. Rows with a refusal put zeros in the
  // expected values, which are not compared for them. In accepted rows the size is the count
  // shifted by its unit: "3MiB" is 3 << 20 = 3145728.
  static const struct {
    std::optional<std::string> rotate_size, keep, keep_days;
    std::uint64_t expected_size;
    unsigned expected_keep;
    std::optional<unsigned> expected_days;
    const char* refusal;  // empty when accepted
  } cases[] = {
      {"4096", {}, {}, 4096, 8, std::nullopt, ""},
      {"64K", {}, {}, 65536, 8, std::nullopt, ""},
      {"3MiB", {}, {}, 3145728, 8, std::nullopt, ""},
      {"1G", {}, {}, 1073741824, 8, std::nullopt, ""},
      {"0", {}, {}, 0, 8, std::nullopt, ""},
      {{}, "2", "30", 67108864, 2, 30u, ""},
      {"64k", {}, {}, 0, 0, std::nullopt, "--rotate-size needs a size such as 67108864, 64M or 1G, not \"64k\""},
      {"M", {}, {}, 0, 0, std::nullopt, "--rotate-size needs a size"},
      {"-1", {}, {}, 0, 0, std::nullopt, "--rotate-size needs a size"},
      {"17179869184G", {}, {}, 0, 0, std::nullopt, "--rotate-size needs a size"},
      {{}, "0", {}, 0, 0, std::nullopt, "--keep must be at least 1"},
      {{}, {}, "0", 0, 0, std::nullopt, "--keep-days needs a number of days from 1 to 36500"},
      {{}, {}, "2.5", 0, 0, std::nullopt, "--keep-days needs a non-negative integer"},
  };
  for (const auto& c : cases) {
    ServerOptionTexts given = with_socket_and_journal();
    given.rotate_size = c.rotate_size;
    given.keep = c.keep;
    given.keep_days = c.keep_days;
    // Names the row in failure messages, with "-" for an absent option: the row that sets --keep 2
    // and --keep-days 30 reads "- 2 30".
    const std::string note =
        c.rotate_size.value_or("-") + " " + c.keep.value_or("-") + " " + c.keep_days.value_or("-");
    auto options = server_options(given);
    // A refused row ends here, before anything reads the options it does not have.
    if (*c.refusal != '\0') {
      ASSERT_FALSE(options) << note;
      // rfind with position 0 can match only at the start, so this is a prefix test: a row may
      // give just the beginning of the message and leave out the quoted value.
      EXPECT_EQ(options.error().chain().rfind(c.refusal, 0), 0u) << note << ": " << options.error().chain();
      continue;
    }
    ASSERT_TRUE(options) << note << ": " << options.error().chain();
    EXPECT_EQ(options->rotation.rotate_size, c.expected_size) << note;
    EXPECT_EQ(options->rotation.keep, c.expected_keep) << note;
    // Compares optionals, so a row expecting std::nullopt also fails if a limit in days appears
    // that nobody asked for.
    EXPECT_EQ(options->rotation.keep_days, c.expected_days) << note;
  }
}

}  // namespace
