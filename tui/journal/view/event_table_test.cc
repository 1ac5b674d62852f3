#include "tui/journal/view/event_table.h"

#include <gtest/gtest.h>

#include "tui-core/text.h"

namespace vesk_tui_journal {
namespace {

TEST(ShownTexts, TimesIdsAndDirectoriesAreShortenedForTheTable) {
  EXPECT_EQ(shown_time("2026-12-15T09:30:00.123Z"), "2026-12-15 09:30:00.123");
  EXPECT_EQ(shown_time(""), "-");
  EXPECT_EQ(short_id("6f1c9a2e-3b7d-4e58-9a41-c0d2e7b5f813"), "6f1c9a2e");
  EXPECT_EQ(short_id("agenttree_4b08c1afb167544ab76ca333a39aea1d"), "agenttree_4b08c1af");
  EXPECT_EQ(short_id("agentnode_d105183534c702c541dc421f6ff84971"), "agentnode_d1051835");
  EXPECT_EQ(short_id("abc"), "abc");

  static const struct {
    const char* cwd;
    const char* home;
    const char* shown;
    const char* note;
  } cases[] = {
      {"/home/mara/src/ledgerly", "/home/mara", "~/src/ledgerly", "under home"},
      {"/home/mara", "/home/mara", "~", "home itself"},
      {"/home/marauder/x", "/home/mara", "/home/marauder/x", "a longer name is not under home"},
      {"/srv/x", "/", "/srv/x", "a home of / shortens nothing"},
      {"/w", "", "/w", "no home"},
      {"/very/long/path/that/goes/on/and/on/to/the/project-name", "", "\xE2\x80\xA6that/goes/on/and/on/to/the/project-name",
       "long: its end stays"},
      {"/d/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "", nullptr, "cut on a character boundary"},
  };
  for (const auto& c : cases) {
    const std::string shown = short_directory(c.cwd, c.home);
    if (c.shown != nullptr) {
      EXPECT_EQ(shown, c.shown) << c.note;
    }
    EXPECT_LE(display_width(shown), 40u) << c.note;
    EXPECT_TRUE(vesk_tui_core::is_valid_utf8(shown)) << c.note;
  }
}

TEST(EventTable, RowsAlignUnderTheHeaderAndShowRecordTextSafely) {
  JournalLine line;
  line.sequence = 7;
  line.recorded_at = "2026-12-15T09:30:00.123Z";
  line.agent = "claude-code";
  line.native_event = "Stop\x1b[2J";
  line.kind = "agent.turn.completed";
  line.normalized = {{"agent_session_id", "6f1c9a2e-3b7d"}, {"cwd", "/home/mara/src/ledgerly"}};
  JournalLine bare;
  bare.sequence = 12;
  bare.kind = "agent.state.changed";
  bare.normalized = {{"tool_name", "Bash"}};

  EventTable table(palette(false), "/home/mara");
  table.fit(line);
  table.fit(bare);
  EXPECT_EQ(table.header(), "TIME (UTC)               SEQ  SOURCE/EVENT               KIND                  SESSION   AGENT  TOOL  CWD");
  EXPECT_EQ(table.row(line), "2026-12-15 09:30:00.123    7  claude-code/Stop\\u{1b}[2J  agent.turn.completed  6f1c9a2e         -     ~/src/ledgerly");
  EXPECT_EQ(table.row(bare), "-                         12  -/-                        agent.state.changed   -                Bash  -");

  // The source claude (what wire claude-code writes) is shown by the name wire takes.
  JournalLine claude = line;
  claude.agent = "claude";
  claude.native_event = "Stop";
  EXPECT_EQ(table.row(claude).find("claude-code/Stop  "), std::string("2026-12-15 09:30:00.123    7  ").size())
      << table.row(claude);

  EventTable coloured(palette(true), nullptr);
  coloured.fit(line);
  EXPECT_NE(coloured.row(line).find("\x1b[36magent.turn.completed"), std::string::npos) << "kinds are coloured";
  EXPECT_EQ(coloured.row(line).find("\x1b[2J"), std::string::npos) << "no escape from the record gets through";
}

TEST(EventTable, NamesTheSubAgentAndShortensSessionsAgainstTheOthers) {
  JournalLine line;
  line.sequence = 3;
  line.kind = "agent.state.changed";
  line.agent = "opencode";
  line.native_event = "tool.execute.before";
  line.normalized = {{"agent_session_id", "ses_d84f12abXYZ"}, {"tool_name", "bash"}};
  ShortIds ids;
  ids.add("ses_d84f12abXYZ");
  ids.add("ses_d84f12cdQRS");
  EventTable table(palette(false), nullptr);
  table.shorten_against(&ids);
  table.fit(line, "explore\x1b[2J");
  EXPECT_EQ(table.row(line, "explore\x1b[2J"),
            "-             3  opencode/tool.execute.before  agent.state.changed  ses_d84f12a  "
            "explore\\u{1b}[2J  bash  -");
}

TEST(EventTable, ALongTextIsCutToTheColumnCapSoOneRowCannotWidenTheRest) {
  JournalLine line;
  line.sequence = 3;
  line.agent = "codex";
  line.native_event = "PreToolUse";
  line.kind = "agent.tool.started";
  line.normalized = {{"tool_name", std::string(100000, 'T')}, {"cwd", "/w"}};
  EventTable table(palette(false), nullptr);
  const std::string agent(100, 'a');
  table.fit(line, agent);
  // 31 characters and the ellipsis: the 32 the cap allows.
  const std::string cut = std::string(31, 'T') + "\xE2\x80\xA6";
  const std::string cut_agent = std::string(31, 'a') + "\xE2\x80\xA6";
  EXPECT_EQ(table.row(line, agent),
            "-             3  codex/PreToolUse  agent.tool.started  -        " + cut_agent + "  " + cut + "  /w");
  EXPECT_EQ(table.header(), "TIME (UTC)  SEQ  SOURCE/EVENT      KIND                SESSION  " + pad("AGENT", 32) + "  " +
                                pad("TOOL", 32) + "  CWD");
}

TEST(CutToWidth, KeepsShortTextsAndCutsLongOnesOnACharacterBoundary) {
  static const struct {
    const char* text;
    std::size_t width;
    const char* cut;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "ab\xE2\x80\xA6"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
      {"\xE6\x97\xA5\xE6\x97\xA5", 2, "\xE6\x97\xA5\xE6\x97\xA5"},
      {"", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_to_width(c.text, c.width), c.cut) << c.text;
}

TEST(ColourWanted, OnlyOnATerminalAndNeverWithNoColor) {
  EXPECT_TRUE(colour_wanted(true, nullptr));
  EXPECT_TRUE(colour_wanted(true, "")) << "NO_COLOR set to nothing does not count";
  EXPECT_FALSE(colour_wanted(true, "1"));
  EXPECT_FALSE(colour_wanted(false, nullptr));
}

}  // namespace
}  // namespace vesk_tui_journal
