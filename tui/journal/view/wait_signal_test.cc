#include "tui/journal/view/wait_signal.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vesk_tui_journal {
namespace {

Wait wait_of(std::string node, std::uint64_t sequence, std::string machine = "") {
  Wait w;
  w.agent = "claude-code";
  w.what = "approval";
  w.agent_node_id = std::move(node);
  w.sequence = sequence;
  w.machine = std::move(machine);
  return w;
}

WaitSignals signals_with(std::vector<std::pair<std::string, std::string>> given) {
  ParsedOptions options;
  for (auto& [name, value] : given) options.add(name, value);
  auto signals = WaitSignals::from_options(options, "notify", false);
  EXPECT_TRUE(signals.has_value());
  return std::move(*signals);
}

std::vector<std::string> nodes(const std::vector<Wait>& waits) {
  std::vector<std::string> out;
  for (const Wait& w : waits) out.push_back(w.agent_node_id + "#" + std::to_string(w.sequence));
  return out;
}

TEST(WaitSignalsGrace, AWaitIsSignalledOnceOnlyWhenStillOpenAfterTheGrace) {
  WaitSignals signals = signals_with({{"--grace", "1000"}});
  const Wait answered = wait_of("a", 5), kept = wait_of("b", 6), again = wait_of("a", 9);
  signals.begin({answered, kept}, 0);
  EXPECT_EQ(signals.poll_timeout(-1, 400), 600) << "woken when the grace ends";
  EXPECT_TRUE(signals.due({answered, kept}, 999).empty()) << "not before the grace";
  // "a" was answered; "a" then waits again, a new wait with a grace of its own.
  EXPECT_TRUE(signals.due({kept}, 999).empty());
  signals.begin({again}, 999);
  EXPECT_EQ(nodes(signals.due({kept, again, answered}, 1000)), std::vector<std::string>{"b#6"})
      << "the answered wait is forgotten even if a wait like it shows later";
  EXPECT_TRUE(signals.due({kept, again}, 1500).empty()) << "signalled once";
  EXPECT_EQ(nodes(signals.due({kept, again}, 1999)), std::vector<std::string>{"a#9"});
  EXPECT_EQ(signals.poll_timeout(-1, 2000), -1) << "nothing pending";
}

TEST(WaitSignalsGrace, ZeroSignalsAtOnceAndAMachineTellsWaitsApart) {
  WaitSignals signals = signals_with({{"--grace", "0"}});
  signals.begin({wait_of("a", 1, "laptop")}, 50);
  EXPECT_EQ(signals.poll_timeout(5000, 50), 0);
  EXPECT_TRUE(signals.due({wait_of("a", 1, "build-01")}, 50).empty()) << "another machine's wait";
  signals.begin({wait_of("a", 1, "laptop")}, 60);
  EXPECT_EQ(signals.due({wait_of("a", 1, "laptop")}, 60).size(), 1u);
}

TEST(WaitSignalsGrace, AGraceOfTheLargestNumberNeverComesDue) {
  WaitSignals signals = signals_with({{"--grace", "9223372036854775807"}});
  signals.begin({wait_of("a", 1)}, 1'000'000);
  EXPECT_TRUE(signals.due({wait_of("a", 1)}, 2'000'000).empty()) << "a due time that wrapped would be past";
  EXPECT_GT(signals.poll_timeout(-1, 2'000'000), 0);
}

TEST(WaitSignalsGrace, TheDefaultIsOneSecondAndABadGraceIsAUsageError) {
  WaitSignals signals = signals_with({});
  signals.begin({wait_of("a", 1)}, 0);
  EXPECT_EQ(signals.poll_timeout(-1, 0), static_cast<int>(DEFAULT_GRACE_MS));
  for (const char* bad : {"", "-1", "1s", "99999999999999999999"}) {
    ParsedOptions options;
    options.add("--grace", bad);
    auto signals_or = WaitSignals::from_options(options, "watch", false);
    ASSERT_FALSE(signals_or.has_value()) << bad;
    EXPECT_EQ(signals_or.error().status, EXIT_USAGE) << bad;
  }
}

// What a --on-wait program gets of agent texts: cut at 1 KiB, nothing a terminal acts on.
TEST(OnWaitTexts, AreCutAtOneKibibyteAndEscapedInTheVariablesAndTheJsonLine) {
  Wait w = wait_of("agentnode_x", 7);
  w.tool = "Bash\x1b]0;owned\x07";
  w.folder = "/src/\xE2\x80\xAE" "evil";  // a bidi override
  w.sub_agent = std::string(1023, 'a') + "\xC3\xA9" + std::string(5000, 'b');  // cut inside the é

  const std::string line = on_wait_line(w, 3);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_NE(line.find("\"tool\":\"Bash\\u001b]0;owned\\u0007\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"folder\":\"/src/\\u202eevil\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"sub_agent\":\"" + std::string(1023, 'a') + "\""), std::string::npos) << "cut at a character";
  EXPECT_EQ(line.substr(line.size() - 12), ",\"count\":3}\n");

  const std::vector<std::string> variables = wait_variables(w, 3);
  auto value = [&](std::string_view name) {
    for (const std::string& v : variables)
      if (v.rfind(std::string(name) + "=", 0) == 0) return v.substr(name.size() + 1);
    return std::string("(missing)");
  };
  EXPECT_EQ(value("VESK_WAIT_TOOL"), "Bash\\u{1b}]0;owned\\u{7}");
  EXPECT_EQ(value("VESK_WAIT_SUB_AGENT"), std::string(1023, 'a'));
  EXPECT_EQ(value("VESK_WAIT_COUNT"), "3");
  EXPECT_EQ(value("VESK_WAIT_FOLDER").find("\xE2\x80\xAE"), std::string::npos) << value("VESK_WAIT_FOLDER");
}

}  // namespace
}  // namespace vesk_tui_journal
