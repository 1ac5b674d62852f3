#include "tui/journal/view/record_filter.h"

#include <gtest/gtest.h>

namespace vesk_tui_journal {
namespace {

TEST(KindMatches, TakesTheKindOrADottedPrefix) {
  static const struct {
    const char* kind;
    const char* pattern;
    bool matches;
    const char* note;
  } cases[] = {
      {"agent.turn.started", "agent.turn.started", true, "exact"},
      {"agent.turn.started", "agent.turn", true, "dotted prefix"},
      {"agent.turn.started", "agent", true, "first segment"},
      {"agent.turn.started", "agent.", true, "a prefix ending in a dot"},
      {"agent.turnover", "agent.turn", false, "a prefix must end at a dot"},
      {"agent.turn.started", "agent.turn.started.x", false, "longer than the kind"},
      {"agent.turn.started", "turn", false, "not from the start"},
      {"agent.turn.started", "", false, "empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_matches(c.kind, c.pattern), c.matches) << c.note;
}

TEST(RecordMatches, EveryGivenListMustHaveAMatch) {
  JournalLine line;
  line.kind = "agent.child.spawned";
  line.agent = "codex";
  line.recorded_at_ms = 1000;
  line.normalized = {{"agent_session_id", "019b2a4f-6c1e"},
                     {"root_agent_session_id", "root-1"},
                     {"agent_tree_id", "agenttree_4714b824"}};
  JournalLine untimed = line;
  untimed.recorded_at_ms.reset();

  static const struct {
    RecordFilter filter;
    bool matches;
    bool untimed_matches;
    const char* note;
  } cases[] = {
      {{}, true, true, "no filter"},
      {{.agents = {"codex"}}, true, true, "agent"},
      {{.agents = {"code"}}, false, false, "agents are exact"},
      {{.kinds = {"agent.turn", "agent.child"}}, true, true, "any of two kinds"},
      {{.kinds = {"agent.turn"}}, false, false, "another kind"},
      {{.sessions = {"019b2a4f"}}, true, true, "the session's beginning"},
      {{.sessions = {"root-1"}}, true, true, "the root session"},
      {{.sessions = {"6c1e"}}, false, false, "not the middle"},
      {{.trees = {"agenttree_4714"}}, true, true, "the tree's beginning"},
      {{.agents = {"codex"}, .kinds = {"agent.turn"}}, false, false, "all lists must hold"},
      {{.since_ms = 1000}, true, false, "since is inclusive; no time never matches"},
      {{.since_ms = 1001}, false, false, "recorded before since"},
      {{.until_ms = 1000}, true, false, "until is inclusive"},
      {{.until_ms = 999}, false, false, "recorded after until"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_matches(c.filter, line), c.matches) << c.note;
    EXPECT_EQ(record_matches(c.filter, untimed), c.untimed_matches) << c.note << " (no recorded_at)";
  }
}

TEST(RecordMatches, OneAgentByEitherOfItsSourcesAndToolsInAnyCase) {
  static const struct {
    const char* source;
    const char* tool;
    RecordFilter filter;
    bool matches;
    const char* note;
  } cases[] = {
      {"claude", "", {.agents = {"claude-code"}}, true, "wire claude-code records the source claude"},
      {"claude-code", "", {.agents = {"claude"}}, true, "and the other way round"},
      {"claude", "", {.agents = {"claude"}}, true, "the source itself"},
      {"cursor", "", {.agents = {"claude-code"}}, false, "another agent"},
      {"codex", "", {.agents = {"claude"}}, false, "another agent, by the alias"},
      {"claude", "Bash", {.tools = {"bash"}}, true, "a tool in another case"},
      {"claude", "Bash", {.tools = {"Bas"}}, false, "a tool is named whole"},
      {"claude", "", {.tools = {"Bash"}}, false, "a record without a tool"},
      {"opencode", "bash", {.tools = {"Read", "BASH"}}, true, "any of two tools"},
  };
  for (const auto& c : cases) {
    JournalLine line;
    line.kind = "agent.state.changed";
    line.agent = c.source;
    if (*c.tool != '\0') line.normalized = {{"tool_name", c.tool}};
    EXPECT_EQ(record_matches(c.filter, line), c.matches) << c.note;
  }
}

TEST(RecordListed, UsageRecordsOnlyWhenAKindAsksForThem) {
  JournalLine usage;
  usage.kind = "usage.reported";
  JournalLine turn;
  turn.kind = "agent.turn.completed";
  const struct {
    RecordFilter filter;
    bool usage_listed;
    bool turn_listed;
  } cases[] = {
      {{}, false, true},
      {{.kinds = {"usage"}}, true, false},
      {{.kinds = {"usage.reported", "agent.turn"}}, true, true},
      {{.kinds = {"agent"}}, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_listed(c.filter, usage), c.usage_listed) << c.filter.kinds.size();
    EXPECT_EQ(record_listed(c.filter, turn), c.turn_listed) << c.filter.kinds.size();
    EXPECT_TRUE(record_matches({}, usage)) << "a view that sums usage still reads them";
  }
}

TEST(ParseTimeOption, TakesATimeADateOrAnAge) {
  constexpr std::int64_t now = 1797327000000;  // 2026-12-15T09:30:00Z
  static const struct {
    const char* text;
    std::optional<std::int64_t> ms;
    const char* note;
  } cases[] = {
      {"2026-12-15T09:30:00.250Z", now + 250, "RFC 3339"},
      {"2026-12-15T10:30:00+01:00", now, "with an offset"},
      {"2026-12-15", now - (9 * 3600 + 30 * 60) * 1000LL, "a date is its midnight UTC"},
      {"90s", now - 90'000, "seconds"},
      {"10m", now - 600'000, "minutes"},
      {"2h", now - 7'200'000, "hours"},
      {"1d", now - 86'400'000, "days"},
      {"0m", now, "zero"},
      {"-5m", std::nullopt, "no negative age"},
      {"5", std::nullopt, "no unit"},
      {"5w", std::nullopt, "no weeks"},
      {"m", std::nullopt, "no number"},
      {"99999999999999999d", std::nullopt, "too far back"},
      {"yesterday", std::nullopt, "words"},
      {"2026-13-01", std::nullopt, "no such month"},
  };
  for (const auto& c : cases) {
    auto at = parse_time_option(c.text, now);
    ASSERT_EQ(at.has_value(), c.ms.has_value()) << c.note;
    if (at) {
      EXPECT_EQ(*at, *c.ms) << c.note;
    } else {
      EXPECT_NE(at.error().message().find("is not a time"), std::string::npos) << c.note;
    }
  }
}

}  // namespace
}  // namespace vesk_tui_journal
