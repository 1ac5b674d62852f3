#include "tui/server/options.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using vesk_tui_server::MISBEHAVIOURS;
using vesk_tui_server::server_options;
using vesk_tui_server::ServerOptionTexts;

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
    ASSERT_TRUE(options) << name << ": " << options.error().chain();
    EXPECT_EQ(options->misbehaviour.name, mode.name);
    EXPECT_EQ(options->misbehaviour.answer, mode.answer) << name;
    EXPECT_NE(usage.find(name), std::string::npos) << name << " is missing from the usage";
  }
}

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

}  // namespace
