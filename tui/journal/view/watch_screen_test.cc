#include "tui/journal/view/watch_screen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tui-core/text.h"
#include "tui/journal/terminal.h"

namespace vesk_tui_journal {
namespace {

constexpr std::int64_t T0 = 1797327000000;  // 2026-12-15T09:30:00Z

// A record of tree `tree` (its main agent), `seconds` after T0.
JournalLine event(std::string tree, std::uint64_t sequence, std::int64_t seconds, std::string kind, std::string tool = "",
                  std::string cwd = "/home/mara/src/ledgerly") {
  JournalLine line;
  line.sequence = sequence;
  line.kind = std::move(kind);
  line.native_event = "x";
  line.agent = "claude";
  line.recorded_at_ms = T0 + seconds * 1000;
  line.recorded_at = "2026-12-15T09:30:00.000Z";
  line.normalized = {{"agent_tree_id", "agenttree_" + tree}, {"agent_node_id", "agentnode_" + tree},
                     {"agent_identity_quality", "session"}, {"agent_relation", "root"},
                     {"agent_session_id", "sess-" + tree}, {"cwd", std::move(cwd)}};
  if (!tool.empty()) line.normalized["tool_name"] = tool;
  return line;
}

// Three trees: one waits for approval, one works, one finished; and one quiet for an hour.
AgentWatch sample() {
  AgentWatch watch;
  watch.add(event("a", 1, 0, "agent.approval.requested", "Bash"));
  watch.add(event("b", 2, 10, "agent.state.changed", "Read", "/home/mara/src/\x1b[2Jevil"));
  watch.add(event("c", 3, 20, "agent.session.ended"));
  watch.add(event("d", 4, -3600, "agent.turn.completed"));
  watch.refresh();
  return watch;
}

std::string joined(const std::vector<ScreenLine>& lines) {
  std::string out;
  for (const ScreenLine& l : lines) out += l.text + "\n";
  return out;
}

TEST(WatchScreen, NeedsYouOnTopThenActiveTreesInAnyScreenSize) {
  const AgentWatch watch = sample();
  WatchUi ui;
  const std::int64_t now = T0 + 75'000;
  const auto lines = watch_screen(watch, ui, 80, 24, now, "", "/home/mara");
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0].text, "needs you: 1   trees: 2 of 4 (a: all)");
  EXPECT_EQ(lines[1].text, "! claude-code  ~/src/ledgerly  waits for approval for Bash  1:15");
  EXPECT_EQ(lines[1].style, LineStyle::Wait);
  EXPECT_EQ(lines[2].text, "");
  EXPECT_EQ(lines[3].style, LineStyle::Selected) << "the first tree is selected";
  EXPECT_EQ(lines[3].text.rfind("\xE2\x96\xBE claude-code  ~/src/ledgerly  sess-a  1 agent", 0), 0u) << lines[3].text;
  EXPECT_EQ(lines[4].text, "  main  waiting for approval (Bash)  1:15");
  EXPECT_EQ(lines[6].text, "  main  in tool Read");
  EXPECT_EQ(lines[23].text, "q quit  j/k move  Enter fold  a all  / filter  ? help");
  const std::string all = joined(lines);
  EXPECT_EQ(all.find("sess-c"), std::string::npos) << "finished trees are hidden";
  EXPECT_EQ(all.find("sess-d"), std::string::npos) << "trees quiet for an hour are hidden";

  for (std::size_t width : {80u, 40u, 12u, 1u}) {
    for (std::size_t height : {24u, 5u, 2u, 1u}) {
      const auto small = watch_screen(watch, ui, width, height, now, "on-wait: x exited with status 1", "/home/mara");
      ASSERT_EQ(small.size(), height) << width << "x" << height;
      for (const ScreenLine& line : small) {
        EXPECT_LE(display_width(line.text), width) << line.text;
        for (char c : line.text) EXPECT_FALSE(c >= 0 && c < 0x20) << "a control character in " << line.text;
      }
    }
  }
}

TEST(WatchScreen, KeysShowAllTreesFilterFoldAndMove) {
  const AgentWatch watch = sample();
  const std::int64_t now = T0 + 75'000;
  static const struct {
    std::vector<int> keys;
    std::vector<std::string> trees;  // the sessions listed, in order
    std::vector<std::string> folded;
    bool quit;
    const char* note;
  } cases[] = {
      {{}, {"sess-a", "sess-b"}, {}, false, "active trees, who needs you first"},
      {{'a'}, {"sess-a", "sess-d", "sess-c", "sess-b"}, {}, false, "a: every tree (most recent first after waits)"},
      {{'a', 'a'}, {"sess-a", "sess-b"}, {}, false, "a again: active ones"},
      {{'/', 'e', 'v', 'i', 'l', '\n'}, {"sess-b"}, {}, false, "a filter on a folder"},
      {{'/', 'E', 'V', 'I', 'L', KEY_BACKSPACE_KEY, 'L', '\n'}, {"sess-b"}, {}, false, "any case; backspace"},
      {{'/', 'e', 'v', KEY_ESCAPE}, {"sess-a", "sess-b"}, {}, false, "Esc drops the text being typed"},
      {{'/', 'e', 'v', '\n', KEY_ESCAPE}, {"sess-a", "sess-b"}, {}, false, "Esc then drops the filter"},
      {{'\n'}, {"sess-a", "sess-b"}, {"agenttree_a"}, false, "Enter folds the selected tree"},
      {{'j', '\n'}, {"sess-a", "sess-b"}, {"agenttree_b"}, false, "j moves down"},
      {{KEY_DOWN_ARROW, KEY_DOWN_ARROW, KEY_UP_ARROW, '\n'}, {"sess-a", "sess-b"}, {"agenttree_a"}, false,
       "arrows; never past the ends"},
      {{'\n', '\n'}, {"sess-a", "sess-b"}, {}, false, "Enter again unfolds"},
      {{'q'}, {"sess-a", "sess-b"}, {}, true, "q quits"},
      {{'/', 'q'}, {"sess-a", "sess-b"}, {}, false, "q while typing a filter is text"},
  };
  for (const auto& c : cases) {
    WatchUi ui;
    for (int key : c.keys) handle_key(ui, key, listed_trees(watch, ui, now));
    std::vector<std::string> sessions;
    for (const AgentTree* tree : listed_trees(watch, ui, now)) sessions.push_back(tree->sessions.front());
    EXPECT_EQ(sessions, c.trees) << c.note;
    EXPECT_EQ(std::vector<std::string>(ui.folded.begin(), ui.folded.end()), c.folded) << c.note;
    EXPECT_EQ(ui.quit, c.quit) << c.note;
  }
}

TEST(WatchScreen, AFoldedTreeIsItsHeaderAloneAndHelpReplacesTheTrees) {
  const AgentWatch watch = sample();
  const std::int64_t now = T0 + 75'000;
  WatchUi ui;
  ui.folded.insert("agenttree_a");
  auto lines = watch_screen(watch, ui, 80, 10, now, "", "");
  EXPECT_EQ(lines[3].text.rfind("\xE2\x96\xB8 claude-code", 0), 0u) << lines[3].text;
  EXPECT_EQ(lines[4].text.rfind("\xE2\x96\xBE claude-code", 0), 0u) << lines[4].text;
  ui.help = true;
  lines = watch_screen(watch, ui, 80, 10, now, "", "");
  EXPECT_EQ(lines[3].text, "q            quit");
}

TEST(WatchScreen, MMutesTheSelectedTreesWaitsUntilPressedAgain) {
  const AgentWatch watch = sample();
  const std::int64_t now = T0 + 75'000;
  ASSERT_EQ(watch.waits().size(), 1u);
  const Wait& wait = watch.waits().front();
  static const struct {
    std::vector<int> keys;
    std::vector<std::string> muted;
    const char* note;
  } cases[] = {
      {{'m'}, {"agenttree_a"}, "m mutes the selected tree"},
      {{'m', 'm'}, {}, "m again unmutes it"},
      {{'j', 'm'}, {"agenttree_b"}, "only the selected one"},
      {{'m', 'j', 'm'}, {"agenttree_a", "agenttree_b"}, "one tree's mute leaves the others'"},
      {{'/', 'm'}, {}, "m while typing a filter is text"},
  };
  for (const auto& c : cases) {
    WatchUi ui;
    for (int key : c.keys) handle_key(ui, key, listed_trees(watch, ui, now));
    EXPECT_EQ(std::vector<std::string>(ui.muted.begin(), ui.muted.end()), c.muted) << c.note;
    const bool muted = std::find(c.muted.begin(), c.muted.end(), "agenttree_a") != c.muted.end();
    EXPECT_EQ(is_muted(ui, wait), muted) << c.note;
    const auto lines = watch_screen(watch, ui, 80, 24, now, "", "/home/mara");
    EXPECT_EQ(lines[1].text, std::string("! claude-code  ~/src/ledgerly  waits for approval for Bash  1:15") +
                                 (muted ? "  (muted)" : ""))
        << c.note << ": the line stays, marked";
    EXPECT_EQ(lines[1].style, LineStyle::Wait) << c.note;
  }
}

}  // namespace
}  // namespace vesk_tui_journal
