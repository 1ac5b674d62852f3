#include "tui/journal/view/agent_watch.h"

#include <gtest/gtest.h>

#include "tui/journal/view/wait_signal.h"

namespace vesk_tui_journal {
namespace {

using Fields = std::map<std::string, std::string, std::less<>>;

constexpr std::int64_t T0 = 1797327000000;  // 2026-12-15T09:30:00Z

// A record of claude's tree "agenttree_t": the main session's node, or (with `sub`) a call the
// sub-agent "sub-1" made, carrying the main session as claude sends it.
JournalLine event(std::uint64_t sequence, std::string kind, std::string native, std::string tool = "",
                  bool sub = false) {
  JournalLine line;
  line.sequence = sequence;
  line.kind = std::move(kind);
  line.native_event = std::move(native);
  line.agent = "claude";
  line.recorded_at_ms = T0 + static_cast<std::int64_t>(sequence) * 1000;
  line.recorded_at = "2026-12-15T09:30:0" + std::to_string(sequence % 10) + ".000Z";
  line.normalized = {{"agent_tree_id", "agenttree_t"}, {"agent_node_id", "agentnode_main"},
                     {"agent_identity_quality", "session"}, {"agent_relation", "root"},
                     {"agent_session_id", "sess-1"}, {"cwd", "/home/mara/src/ledgerly"}};
  if (!tool.empty()) line.normalized["tool_name"] = tool;
  if (sub) line.normalized["native_agent_id"] = "sub-1";
  return line;
}

JournalLine sub_agent_start(std::uint64_t sequence) {
  JournalLine line = event(sequence, "agent.child.spawned", "SubagentStart");
  line.normalized["agent_node_id"] = "agentnode_sub";
  line.normalized["agent_identity_quality"] = "native";
  line.normalized["agent_relation"] = "provider_root";
  line.normalized["parent_agent_node_id"] = "agentnode_main";
  line.normalized["native_agent_id"] = "sub-1";
  line.normalized["agent_type"] = "Explore";
  return line;
}

TEST(AgentWatch, AWaitIsNewOnceAndOnlyWhenItBeginsAfterWatchingStarted) {
  AgentWatch watch;
  watch.add(event(1, "agent.approval.requested", "PermissionRequest", "Bash"));
  watch.refresh();
  EXPECT_TRUE(watch.new_waits().empty()) << "a wait already in the journal is not new";
  ASSERT_EQ(watch.waits().size(), 1u);

  static const struct {
    std::vector<JournalLine> added;
    std::vector<std::uint64_t> new_waits;  // the sequences that began them
    std::size_t waiting;
    const char* note;
  } steps[] = {
      {{event(2, "agent.state.changed", "Notification")}, {}, 1, "the prompt's reminder is the same wait"},
      {{event(3, "agent.state.changed", "PostToolUse", "Bash")}, {}, 0, "approved"},
      {{sub_agent_start(4), event(5, "agent.approval.requested", "PermissionRequest", "Bash", true)}, {5}, 1,
       "the sub-agent asks"},
      {{event(6, "agent.turn.completed", "Stop")}, {}, 1, "the main agent's Stop does not end the sub-agent's wait"},
      {{event(7, "agent.state.changed", "Notification")}, {}, 1, "nor does the reminder that names no agent"},
      {{event(8, "agent.question.requested", "PreToolUse", "AskUserQuestion")}, {8}, 2, "the main agent asks too"},
      {{event(9, "agent.state.changed", "PostToolUse", "Bash", true),
        event(10, "agent.approval.requested", "PermissionRequest", "Read", true)},
       {10}, 2, "the sub-agent's next request is a new wait"},
  };
  for (const auto& step : steps) {
    for (const JournalLine& line : step.added) watch.add(line);
    EXPECT_TRUE(watch.refresh()) << step.note;
    std::vector<std::uint64_t> fresh;
    for (const Wait& w : watch.new_waits()) fresh.push_back(w.sequence);
    EXPECT_EQ(fresh, step.new_waits) << step.note;
    EXPECT_EQ(watch.waits().size(), step.waiting) << step.note;
  }
  EXPECT_FALSE(watch.refresh()) << "nothing added since";
  const std::vector<Wait> waits = watch.waits();
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0].sub_agent, "") << "the main agent's question is older";
  EXPECT_EQ(waits[0].what_text(), "an answer");
  EXPECT_EQ(waits[1].sub_agent, "Explore");
  EXPECT_EQ(waits[1].what_text(), "approval for Read");
  EXPECT_EQ(waits[1].agent, "claude-code");
  EXPECT_EQ(waits[1].folder, "/home/mara/src/ledgerly");
  EXPECT_EQ(waits[1].since_ms, T0 + 10'000);
  EXPECT_EQ(wait_json(waits[1]),
            R"({"agent":"claude-code","folder":"/home/mara/src/ledgerly","node":"agentnode_sub","sequence":"10",)"
            R"("session":"sess-1","sub_agent":"Explore","tool":"Read","tree":"agenttree_t","what":"approval"})");
}

TEST(AgentWatch, WaitsFoundAgainAfterTheJournalWasCutAreNotNew) {
  AgentWatch watch;
  watch.refresh();
  watch.new_waits();
  watch.add(event(1, "agent.approval.requested", "PermissionRequest", "Bash"));
  watch.refresh();
  EXPECT_EQ(watch.new_waits().size(), 1u);
  watch.clear();
  watch.add(event(1, "agent.approval.requested", "PermissionRequest", "Bash"));
  watch.refresh();
  EXPECT_TRUE(watch.new_waits().empty());
}

TEST(ElapsedText, SecondsMinutesHours) {
  static const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {{0, "0s"}, {42'900, "42s"}, {60'000, "1:00"}, {185'000, "3:05"}, {3'729'000, "1:02:09"}, {-5, "0s"}};
  for (const auto& c : cases) EXPECT_EQ(elapsed_text(c.ms), c.text) << c.ms;
}

TEST(TerminalSignal, BellAndNotificationsCarryNoRawTextOfTheAgent) {
  Wait w;
  w.agent = "claude-code";
  w.sub_agent = "x\x1b]0;owned\x07;y";
  w.what = "approval";
  w.tool = "Bash";
  w.folder = "/w";
  static const struct {
    bool bell, notify;
    std::string bytes;
  } cases[] = {
      {true, false, "\a"},
      {false, false, ""},
      {false, true,
       "\x1b]9;claude-code needs you: x\\u{1b}]0,owned\\u{7},y waits for approval for Bash in /w\x1b\\"
       "\x1b]777;notify;claude-code needs you;x\\u{1b}]0,owned\\u{7},y waits for approval for Bash in /w\x1b\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_signal(w, c.bell, c.notify), c.bytes);
  EXPECT_EQ(wait_summary(w, "/home"), "claude-code  /w  x\\u{1b}]0;owned\\u{7};y  waits for approval for Bash");
  EXPECT_EQ(wait_variables(w), (std::vector<std::string>{"VESK_WAIT_AGENT=claude-code", "VESK_WAIT_WHAT=approval",
                                                         "VESK_WAIT_TOOL=Bash", "VESK_WAIT_FOLDER=/w",
                                                         "VESK_WAIT_SESSION=", "VESK_WAIT_NODE=", "VESK_WAIT_TREE=",
                                                         "VESK_WAIT_SUB_AGENT=x\\u{1b}]0;owned\\u{7};y",
                                                         "VESK_WAIT_COUNT=1"}));
}

}  // namespace
}  // namespace vesk_tui_journal
