// Whole-program tests of vesk-tui-journal: the fixture payloads of three agents' sessions with
// sub-agents run through the built hook into `vesk-tui-journal serve`; then show, tree and doctor
// are run as a user runs them, and only what they print and their exit status are checked.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/support/agent_sessions.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/server_process.h"
#include "tests/support/unix_socket.h"

namespace {

using namespace std::chrono_literals;
using vesk_test::agent_sessions;
using vesk_test::append_file;
using vesk_test::ChildProcess;
using vesk_test::Command;
using vesk_test::Finished;
using vesk_test::hook_program;
using vesk_test::journal_program;
using vesk_test::leave_stale_socket;
using vesk_test::read_file;
using vesk_test::read_lines;
using vesk_test::run_hook;
using vesk_test::run_journal;
using vesk_test::run_session_step;
using vesk_test::ServerProcess;
using vesk_test::SessionStep;
using vesk_test::TempDir;

const std::string FIXTURES = std::string(VESK_FIXTURES_DIR) + "/agents/";

// One session of each agent, each starting a sub-agent: the callbacks in the order they fire.
const std::vector<SessionStep> SESSION = agent_sessions({"claude-code", "codex", "cursor"});

void record_session(const ServerProcess& server) {
  for (const auto& step : SESSION) {
    Finished hook = run_session_step(step, server.socket());
    ASSERT_EQ(hook.exit_status, 0) << step.payload << ": " << hook.err;
  }
}

// The times of a run differ: in JSON each becomes "T"; in tables they keep their width.
std::string without_times(const std::string& text) {
  static const std::regex in_json(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  static const std::regex date_time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");
  static const std::regex time_of_day(R"(\d\d:\d\d:\d\d\.\d{3})");
  std::string out = std::regex_replace(text, in_json, "T");
  out = std::regex_replace(out, date_time, "YYYY-MM-DD hh:mm:ss.mmm");
  return std::regex_replace(out, time_of_day, "hh:mm:ss.mmm");
}

// The SEQ column of show's table, one number per row.
std::vector<std::string> sequences_of(const std::string& table) {
  std::vector<std::string> sequences;
  std::istringstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  static const std::regex row(R"(^(?:\S+ \S+|-) +(\d+)  )");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, row)) sequences.push_back(m[1]);
  }
  return sequences;
}

std::vector<std::string> range(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
  return out;
}

class RecordedSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << server_.err();
    record_session(server_);
    ASSERT_EQ(read_lines(server_.journal()).size(), SESSION.size());
  }
  TempDir dir_;
  ServerProcess server_{dir_};
};

// vesk-tui-journal running until it is stopped (show --follow, tree --follow, serve), with `env`
// as its whole environment; stopped with SIGTERM (then SIGKILL) when destroyed.
class Background {
 public:
  Background(std::vector<std::string> args, std::vector<std::string> env = {})
      : process_(command(std::move(args), std::move(env))) {}

  bool started() const { return process_.running(); }
  std::string out() const { return process_.out(); }
  std::string err() const { return process_.err(); }
  // Waits (at most `limit`) until standard output holds `text`.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = 10s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  static Command command(std::vector<std::string> args, std::vector<std::string> env) {
    Command command;
    command.argv = std::move(args);
    command.argv.insert(command.argv.begin(), journal_program());
    command.env = std::move(env);
    command.env_kind = Command::Env::Only;
    return command;
  }
  ChildProcess process_;
};

std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The tree ids below are the hook's: stable_topology_id of (agent, "session", session id) for the
// trees, and of (tree, "session", session id) and (tree, "agent", sub-agent id) for the nodes,
// checked with Python's hashlib.
TEST_F(RecordedSession, TreeJsonGivesEachAgentsNodesParentsAndCounts) {
  Finished tree = run_journal({"tree", "--journal", server_.journal(), "--json"});
  ASSERT_EQ(tree.exit_status, 0) << tree.err;
  EXPECT_EQ(tree.err, "");
  EXPECT_EQ(without_times(tree.out),
            // claude-code: the sub-agent hangs under the session (provider_root); the tool call made
            // inside the sub-agent carries the session id but names the sub-agent, on whose node it counts.
            R"({"agent":"claude-code","agent_tree_id":"agenttree_8ffb6f640baab7a49d28382c73a93f58","events":7,)"
            R"("first_recorded_at":"T","first_sequence":"1","last_recorded_at":"T","last_sequence":"7","nodes":[)"
            R"({"agent_identity_quality":"session","agent_node_id":"agentnode_e9e5856ab3512985bc66734652c80373",)"
            R"("agent_relation":"root","children":["agentnode_b136f04ecb6f09661725112e7cf61a9a"],"depth":0,"events":4,)"
            R"("first_sequence":"1","last_kind":"agent.turn.completed","last_recorded_at":"T","last_sequence":"7",)"
            R"("native_session_id":"6f1c9a2e-3b7d-4e58-9a41-c0d2e7b5f813","placement":"root","reattributed_events":0,"state":"idle"},)"
            R"({"agent_identity_quality":"native","agent_node_id":"agentnode_b136f04ecb6f09661725112e7cf61a9a",)"
            R"("agent_relation":"provider_root","agent_type":"Explore","children":[],"depth":1,"events":3,)"
            R"("first_sequence":"4","last_kind":"agent.child.completed","last_recorded_at":"T","last_sequence":"6",)"
            R"("native_agent_id":"b81f3c07d29e4a65","parent_agent_node_id":"agentnode_e9e5856ab3512985bc66734652c80373",)"
            R"("placement":"child","reattributed_events":1,"state":"finished"}],"sessions":["6f1c9a2e-3b7d-4e58-9a41-c0d2e7b5f813"],)"
            R"("unplaced_events":0})"
            "\n"
            // codex names no parent for its sub-agent: it hangs under the tree, parent unknown.
            R"({"agent":"codex","agent_tree_id":"agenttree_4714b824064a6d077b3e5435e539bee5","events":6,)"
            R"("first_recorded_at":"T","first_sequence":"8","last_recorded_at":"T","last_sequence":"13","nodes":[)"
            R"({"agent_identity_quality":"session","agent_node_id":"agentnode_3157e989a54cd9273d22a5053222ffdd",)"
            R"("agent_relation":"root","children":[],"depth":0,"events":4,"first_sequence":"8",)"
            R"("last_kind":"agent.turn.completed","last_recorded_at":"T","last_sequence":"13",)"
            R"("native_session_id":"019b2a4f-6c1e-7d3a-9f20-5e8b1c4d7a92","placement":"root","reattributed_events":0,"state":"idle"},)"
            R"({"agent_identity_quality":"native","agent_node_id":"agentnode_4d82fb59a1b7c1eb521ceeb11e75482c",)"
            R"("agent_relation":"unknown","agent_type":"explorer","children":[],"depth":0,"events":2,)"
            R"("first_sequence":"10","last_kind":"agent.child.completed","last_recorded_at":"T","last_sequence":"12",)"
            R"("native_agent_id":"agent_7c1e3b90","placement":"parent_unknown","reattributed_events":0,"state":"finished"}],)"
            R"("sessions":["019b2a4f-6c1e-7d3a-9f20-5e8b1c4d7a92"],"unplaced_events":0})"
            "\n"
            // cursor's subagentStop carries no sub-agent id: counted in the tree, on no node.
            R"({"agent":"cursor","agent_tree_id":"agenttree_11fb318ba952df07d7d63e4166dab74c","events":5,)"
            R"("first_recorded_at":"T","first_sequence":"14","last_recorded_at":"T","last_sequence":"18","nodes":[)"
            R"({"agent_identity_quality":"session","agent_node_id":"agentnode_3e22bb27d98ac33b0f0dc5d451d88678",)"
            R"("agent_relation":"root","children":[],"depth":0,"events":3,"first_sequence":"14",)"
            R"("last_kind":"agent.turn.completed","last_recorded_at":"T","last_sequence":"18",)"
            R"("native_session_id":"9a4e71c2-5b3d-4f08-a6e1-2c7d90b8f354","placement":"root","reattributed_events":0,"state":"idle"},)"
            R"({"agent_identity_quality":"native","agent_node_id":"agentnode_ff7174a3a2d5fe140598e02f6817f7e7",)"
            R"("agent_relation":"unknown","children":[],"depth":0,"events":1,"first_sequence":"15",)"
            R"("last_kind":"agent.child.spawned","last_recorded_at":"T","last_sequence":"15",)"
            R"("native_agent_id":"sa_6d0f2b9e41c7","placement":"parent_unknown","reattributed_events":0,"state":"working"}],)"
            R"("sessions":["9a4e71c2-5b3d-4f08-a6e1-2c7d90b8f354"],"unplaced_events":1})"
            "\n");
}

TEST_F(RecordedSession, TreeSelectsBySessionOrTreeAndMarksOrphans) {
  static const struct {
    std::vector<std::string> args;
    std::vector<std::string> trees;  // the short ids of the trees printed, in order
    const char* note;
  } cases[] = {
      {{}, {"agenttree_8ffb6f64", "agenttree_4714b824", "agenttree_11fb318b"}, "every tree"},
      {{"--session", "019b2a4f"}, {"agenttree_4714b824"}, "the tree of a session, by its short id"},
      {{"--session", "9a4e71c2-5b3d-4f08-a6e1-2c7d90b8f354"}, {"agenttree_11fb318b"}, "by a whole session id"},
      {{"--tree", "agenttree_8ffb"}, {"agenttree_8ffb6f64"}, "by the beginning of its id"},
      {{"--agent", "cursor"}, {"agenttree_11fb318b"}, "by agent"},
      {{"--agent", "claude"}, {"agenttree_8ffb6f64"}, "claude and claude-code are one agent"},
      {{"--since", "1h"}, {"agenttree_8ffb6f64", "agenttree_4714b824", "agenttree_11fb318b"}, "active within the hour"},
      {{"--since", "2999-01-01"}, {}, "none after a time to come"},
      {{"--active"}, {"agenttree_8ffb6f64", "agenttree_4714b824", "agenttree_11fb318b"},
       "idle a moment ago, none finished"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tree", "--journal", server_.journal()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Finished tree = run_journal(args);
    ASSERT_EQ(tree.exit_status, 0) << c.note << ": " << tree.err;
    std::vector<std::string> printed;
    std::istringstream in(tree.out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("agenttree_", 0) == 0) printed.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(printed, c.trees) << c.note;
  }
  Finished codex = run_journal({"tree", "--journal", server_.journal(), "--agent", "codex"});
  EXPECT_EQ(without_times(codex.out),
            "agenttree_4714b824  codex  session 019b2a4f  6 events  YYYY-MM-DD hh:mm:ss.mmm .. hh:mm:ss.mmm\n"
            "  agentnode_3157e989  session 019b2a4f  session/root  4 events  last agent.turn.completed at hh:mm:ss.mmm"
            "  idle\n"
            "? agentnode_4d82fb59  explorer  agent agent_7c1e3b90  native/unknown  parent unknown  2 events  "
            "last agent.child.completed at hh:mm:ss.mmm  finished\n");
  Finished claude = run_journal({"tree", "--journal", server_.journal(), "--agent", "claude-code"});
  EXPECT_NE(claude.out.find("\n  \u2514\u2500 agentnode_b136f04e  Explore  agent b81f3c07d29e4a65  native/provider_root  "
                            "3 events (1 recorded on its parent's session)"),
            std::string::npos)
      << "the sub-agent is drawn under the session:\n"
      << claude.out;
}

TEST_F(RecordedSession, ShowFiltersTheEvents) {
  static const struct {
    std::vector<std::string> args;
    std::vector<std::string> sequences;
    const char* note;
  } cases[] = {
      {{}, range(1, 18), "everything"},
      {{"--agent", "codex"}, range(8, 13), "one agent"},
      {{"--agent", "codex", "--agent", "cursor"}, range(8, 18), "either of two agents"},
      {{"--kind", "agent.child"}, {"4", "6", "10", "12", "15", "17"}, "a dotted prefix"},
      {{"--kind", "agent.turn.completed"}, {"7", "13", "18"}, "one kind"},
      {{"--kind", "agent.tur"}, {}, "a prefix must end at a dot"},
      {{"--session", "019b2a4f"}, range(8, 13), "a session by its short id"},
      {{"--session", "6f1c9a2e-3b7d-4e58-9a41-c0d2e7b5f813"}, range(1, 7), "a whole session id"},
      {{"--tree", "agenttree_11fb318ba952df07d7d63e4166dab74c"}, range(14, 18), "a tree"},
      {{"--agent", "cursor", "--kind", "agent.child"}, {"15", "17"}, "filters together"},
      {{"--limit", "2"}, {"17", "18"}, "the last two"},
      {{"--agent", "claude"}, range(1, 7), "claude is claude-code"},
      {{"--tool", "bash"}, {"3", "11"}, "a tool, in any case"},
      {{"--tool", "Shell", "--tool", "Grep"}, {"5", "16"}, "either of two tools"},
      {{"--kind", "agent.session", "--limit", "1"}, {"14"}, "the last one that matches"},
      {{"--since", "1h"}, range(1, 18), "recorded within the hour"},
      {{"--since", "2999-01-01"}, {}, "nothing from the future"},
      {{"--until", "2000-01-01T00:00:00Z"}, {}, "nothing that old"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"show", "--journal", server_.journal()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Finished show = run_journal(args);
    ASSERT_EQ(show.exit_status, 0) << c.note << ": " << show.err;
    EXPECT_EQ(show.err, "") << c.note;
    EXPECT_EQ(sequences_of(show.out), c.sequences) << c.note << "\n" << show.out;
  }
  Finished codex = run_journal({"show", "--journal", server_.journal(), "--agent", "codex"});
  EXPECT_EQ(without_times(codex.out),
            "TIME (UTC)               SEQ  SOURCE/EVENT            KIND                   SESSION   AGENT     TOOL  CWD\n"
            "YYYY-MM-DD hh:mm:ss.mmm    8  codex/SessionStart      agent.session.started  019b2a4f            -     /home/sam/code/geo-tiles\n"
            "YYYY-MM-DD hh:mm:ss.mmm    9  codex/UserPromptSubmit  agent.turn.started     019b2a4f            -     /home/sam/code/geo-tiles\n"
            "YYYY-MM-DD hh:mm:ss.mmm   10  codex/SubagentStart     agent.child.spawned    019b2a4f  explorer  -     /home/sam/code/geo-tiles\n"
            "YYYY-MM-DD hh:mm:ss.mmm   11  codex/PreToolUse        agent.state.changed    019b2a4f            Bash  /home/sam/code/geo-tiles\n"
            "YYYY-MM-DD hh:mm:ss.mmm   12  codex/SubagentStop      agent.child.completed  019b2a4f  explorer  -     /home/sam/code/geo-tiles\n"
            "YYYY-MM-DD hh:mm:ss.mmm   13  codex/Stop              agent.turn.completed   019b2a4f            -     /home/sam/code/geo-tiles\n");
  Finished home = run_journal({"show", "--journal", server_.journal(), "--agent", "codex", "--limit", "1"},
                                  {"HOME=/home/sam"});
  EXPECT_NE(home.out.find("  ~/code/geo-tiles\n"), std::string::npos) << "the home directory is shortened:\n"
                                                                     << home.out;
}

TEST_F(RecordedSession, ABeginningThatSeveralIdsShareIsAnErrorNamingThem) {
  static const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"show", "--tree", "agenttree_"},
       "vesk-tui-journal: show: --tree \"agenttree_\" is the beginning of several trees: "
       "agenttree_11fb318ba952df07d7d63e4166dab74c, agenttree_4714b824064a6d077b3e5435e539bee5, "
       "agenttree_8ffb6f640baab7a49d28382c73a93f58; give more of it\n"},
      {{"tree", "--tree", "agenttree_", "--json"},
       "vesk-tui-journal: tree: --tree \"agenttree_\" is the beginning of several trees: "
       "agenttree_11fb318ba952df07d7d63e4166dab74c, agenttree_4714b824064a6d077b3e5435e539bee5, "
       "agenttree_8ffb6f640baab7a49d28382c73a93f58; give more of it\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--journal", server_.journal()});
    Finished run = run_journal(args);
    EXPECT_EQ(run.exit_status, 2) << c.error;
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(RecordedSession, ShowJsonPrintsTheMatchingLinesUnchangedAndTheJournalIsTheDefault) {
  const auto lines = read_lines(server_.journal());
  Finished json = run_journal({"show", "--json", "--agent", "cursor"}, {"VESK_TUI_JOURNAL=" + server_.journal()});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  std::string expected;
  for (std::size_t i = 13; i < 18; ++i) expected += lines[i] + "\n";
  EXPECT_EQ(json.out, expected);
  EXPECT_NE(lines[0].find(R"(,"recorded_at":")"), std::string::npos) << lines[0];
}

// An agent's text holding what a terminal acts on (C1 CSI, DEL, a bidi override, a zero-width
// space, a line separator) reaches the JSON views only as \u escapes of the same characters.
TEST_F(RecordedSession, JsonViewsWriteWhatATerminalActsOnAsEscapes) {
  const auto lines = read_lines(server_.journal());
  const std::string raw = "6f1c\xC2\x9B" "31m\x7F\xE2\x80\xAE\xE2\x80\x8B\xE2\x80\xA8";
  const std::string escaped = R"(6f1c\u009b31m\u007f\u202e\u200b\u2028)";
  const std::string hostile = std::regex_replace(lines[0], std::regex("6f1c"), raw);
  ASSERT_NE(hostile, lines[0]);
  const std::string path = dir_.file("hostile.jsonl");
  append_file(path, hostile + "\n");
  Finished show = run_journal({"show", "--journal", path, "--json"});
  ASSERT_EQ(show.exit_status, 0) << show.err;
  EXPECT_EQ(show.out, std::regex_replace(lines[0], std::regex("6f1c"), escaped) + "\n");
  Finished tree = run_journal({"tree", "--journal", path, "--json"});
  ASSERT_EQ(tree.exit_status, 0) << tree.err;
  EXPECT_NE(tree.out.find(escaped), std::string::npos) << tree.out;
  for (const std::string& out : {show.out, tree.out})
    for (const char* seen : {"\x7F", "\xC2\x9B", "\xE2\x80\xAE", "\xE2\x80\x8B", "\xE2\x80\xA8"})
      EXPECT_EQ(out.find(seen), std::string::npos) << out;
}

TEST_F(RecordedSession, LinesThatAreNotRecordsAreReportedWithTheirNumberAndSkipped) {
  const auto lines = read_lines(server_.journal());
  const std::string path = dir_.file("mixed.jsonl");
  // A line of a server that kept no times still reads.
  const std::string untimed = std::regex_replace(lines[1], std::regex(R"("recorded_at":"[^"]*",)"), "");
  append_file(path, lines[0] + "\n" + "not json at all\n" + R"({"sequence":"3"})" + "\n" + untimed + "\n" +
                   R"({"event":{"kind":"k"},"recorded_at":"noon","sequence":"5"})" + "\n");
  Finished show = run_journal({"show", "--journal", path});
  EXPECT_EQ(show.exit_status, 0);
  EXPECT_EQ(sequences_of(show.out), (std::vector<std::string>{"1", "2"}));
  EXPECT_NE(show.out.find("\n-                          2  claude-code/UserPromptSubmit"), std::string::npos) << show.out;
  const std::vector<std::string> expected_errors = {
      "vesk-tui-journal: " + path + " line 2: not JSON: parse error at byte ",
      "vesk-tui-journal: " + path + " line 3: not a journal record: no event object; skipped",
      "vesk-tui-journal: " + path + " line 5: not a journal record: recorded_at is not an RFC 3339 time; skipped",
  };
  std::istringstream err(show.err);
  std::vector<std::string> errors;
  for (std::string line; std::getline(err, line);) errors.push_back(line);
  ASSERT_EQ(errors.size(), expected_errors.size()) << show.err;
  for (std::size_t i = 0; i < errors.size(); ++i)
    EXPECT_EQ(errors[i].rfind(expected_errors[i], 0), 0u) << errors[i];

  Finished tree = run_journal({"tree", "--journal", path, "--json"});
  EXPECT_EQ(tree.exit_status, 0);
  EXPECT_EQ(count_lines(tree.err), 3u) << tree.err;
  EXPECT_NE(tree.out.find(R"("events":2,)"), std::string::npos) << tree.out;
}

TEST(JournalCommand, AJournalThatCannotBeReadIsOneLineAndExit1) {
  TempDir dir;
  static const struct {
    std::string subcommand;
    std::string path;
    const char* why;
  } cases[] = {
      {"show", dir.file("missing.jsonl"), "No such file or directory"},
      {"tree", dir.file("missing.jsonl"), "No such file or directory"},
      {"show", dir.path(), "Is a directory"},
      {"tree", dir.path(), "Is a directory"},
  };
  for (const auto& c : cases) {
    Finished run = run_journal({c.subcommand, "--journal", c.path});
    EXPECT_EQ(run.exit_status, 1) << c.subcommand << " " << c.path;
    EXPECT_EQ(run.out, "") << c.subcommand;
    EXPECT_EQ(run.err, "vesk-tui-journal: read journal " + c.path + ": " + c.why + "\n");
  }
}

// A file anyone else could have written is not shown as the user's journal; a device never ends.
TEST(JournalCommand, ReadersRefuseDevicesAndJournalsOthersCouldHaveWritten) {
  TempDir dir;
  static const struct {
    const char* name;  // made under dir, "" for the path as given
    const char* path;
    mode_t mode;
    bool give_away;
    const char* why;
  } cases[] = {
      {"", "/dev/zero", 0, false, "is a device, not a journal"},
      {"", "/dev/null", 0, false, "is a device, not a journal"},
      {"open.jsonl", "", 0666, false,
       "it may be written by group or others, so its records may not be what the server wrote"},
      {"group.jsonl", "", 0620, false,
       "it may be written by group or others, so its records may not be what the server wrote"},
      {"planted.jsonl", "", 0600, true,
       "it belongs to another user, so its records may not be what the server wrote"},
  };
  for (const auto& c : cases) {
    if (c.give_away && ::geteuid() != 0) continue;  // only root can give a file away
    const std::string path = *c.name != '\0' ? dir.file(c.name) : std::string(c.path);
    if (*c.name != '\0') {
      append_file(path, "");
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
      if (c.give_away) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      }
    }
    for (const char* subcommand : {"show", "tree"}) {
      Finished run = run_journal({subcommand, "--journal", path});
      EXPECT_EQ(run.exit_status, 1) << subcommand << " " << path;
      EXPECT_EQ(run.out, "") << subcommand << " " << path;
      EXPECT_EQ(run.err, "vesk-tui-journal: read journal " + path + ": " + c.why + "\n");
    }
  }
}

// A line longer than any record is skipped with a note, and costs no more memory than one record.
TEST_F(RecordedSession, ALineLongerThanAnyRecordIsSkippedWithANote) {
  const auto lines = read_lines(server_.journal());
  const std::string path = dir_.file("long.jsonl");
  append_file(path, lines[0] + "\n" + std::string(9 << 20, 'x') + "\n" + lines[1] + "\n");
  for (const char* subcommand : {"show", "tree"}) {
    Finished run = run_journal({subcommand, "--journal", path, "--json"});
    EXPECT_EQ(run.exit_status, 0) << subcommand;
    EXPECT_EQ(run.err, "vesk-tui-journal: " + path +
                           " line 2: longer than 8388608 bytes, more than any journal record; skipped\n")
        << subcommand;
    if (std::string(subcommand) == "show") {
      EXPECT_EQ(run.out, lines[0] + "\n" + lines[1] + "\n");
    }
  }
}

// The folder of a journal others may write: the journal could be swapped, so the views say so.
TEST_F(RecordedSession, AViewWarnsOfAJournalFolderOthersMayWrite) {
  const std::string folder = dir_.file("shared");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/journal.jsonl";
  append_file(path, read_file(server_.journal()));
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  Finished run = run_journal({"show", "--journal", path});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "vesk-tui-journal: the journal's folder " + folder +
                         " may be written by group or others, who could put another file in the journal's place\n");
  EXPECT_EQ(sequences_of(run.out), range(1, 18));
}

TEST(JournalCommand, CommandLineLikeGit) {
  static const struct {
    std::vector<std::string> args;
    int exit_status;
    std::string out_has;  // a part of standard output ("" for none at all)
    std::string err;      // all of standard error
    const char* note;
  } cases[] = {
      {{"--version"}, 0, "vesk-tui-journal 0.1.0\n", "", "the version"},
      {{"--help"}, 0, "  tree     print the agent trees", "", "the subcommands listed"},
      {{"help"}, 0, "  doctor   check why hooks", "", "help alone"},
      {{"help", "show"}, 0, "usage: vesk-tui-journal show [--journal FILE]", "", "help for one subcommand"},
      {{"help", "serve"}, 0, "usage: vesk-tui-journal serve [--socket PATH]", "", "serve's own usage"},
      {{"tree", "--help"}, 0, "usage: vesk-tui-journal tree", "", "--help after a subcommand"},
      {{"help", "nope"}, 2, "", "vesk-tui-journal: no command \"nope\"; see vesk-tui-journal --help\n", "help for nothing"},
      {{"nope"}, 2, "", "vesk-tui-journal: no command \"nope\"; see vesk-tui-journal --help\n", "an unknown subcommand"},
      {{"--nope"}, 2, "", "vesk-tui-journal: unknown option --nope; see vesk-tui-journal --help\n", "an unknown option"},
      {{"show"}, 2, "", "vesk-tui-journal: show: no journal: give --journal FILE or set VESK_TUI_JOURNAL\n",
       "no journal named"},
      {{"show", "--journal", "j", "--since", "soon"}, 2, "",
       "vesk-tui-journal: show: --since: \"soon\" is not a time: give 2026-12-15T09:30:00Z, 2026-12-15, or an age "
       "such as 90s, 10m, 2h, 1d\n",
       "a time it cannot read"},
      {{"show", "--journal", "j", "--limit", "-1"}, 2, "", "vesk-tui-journal: show: --limit needs a whole number, not \"-1\"\n",
       "a bad limit"},
  };
  // Without a home there is no default journal either.
  const std::vector<std::string> homeless = {"HOME=", "XDG_STATE_HOME="};
  for (const auto& c : cases) {
    Finished run = run_journal(c.args, homeless);
    EXPECT_EQ(run.exit_status, c.exit_status) << c.note;
    if (c.out_has.empty()) {
      EXPECT_EQ(run.out, "") << c.note;
    } else {
      EXPECT_NE(run.out.find(c.out_has), std::string::npos) << c.note << ":\n" << run.out;
    }
    EXPECT_EQ(run.err, c.err) << c.note;
  }
  Finished server = run_journal({"serve", "--socket", "s"}, homeless);
  EXPECT_EQ(server.exit_status, 2);
  EXPECT_EQ(server.err.rfind("vesk-tui-journal: --journal FILE is required\nusage: vesk-tui-journal serve", 0), 0u)
      << server.err;
}

TEST_F(RecordedSession, ShowFollowPrintsEventsAppendedAfterItStarted) {
  Background follow({"show", "--follow", "--agent", "claude-code", "--journal", server_.journal()});
  ASSERT_TRUE(follow.started());
  ASSERT_TRUE(follow.wait_for("claude-code/Stop")) << follow.out() << follow.err();
  for (const auto& [agent, event, payload] : {std::tuple{"codex", "SessionEnd", "codex/SessionEnd.json"},
                                              std::tuple{"claude-code", "SessionEnd", "claude-code/SessionEnd.json"}}) {
    Finished hook = run_hook(agent, event, read_file(FIXTURES + payload), server_.socket(), 20s);
    ASSERT_EQ(hook.exit_status, 0) << hook.err;
  }
  ASSERT_TRUE(follow.wait_for("  20  claude-code/SessionEnd  ")) << follow.out() << follow.err();
  EXPECT_EQ(follow.out().find("codex/"), std::string::npos) << "the filter holds for followed events";
  EXPECT_EQ(count_lines(follow.out()), 1u + 7u + 1u);
  EXPECT_EQ(follow.err(), "");
}

// A server that rotates every few records while show --follow reads: every record is printed
// once, in order, though most were in a file renamed away before or while it was read.
TEST(JournalCommand, ShowFollowCarriesOnAcrossTheServersRotations) {
  TempDir dir;
  ServerProcess server(dir, {"--rotate-size", "4K", "--keep", "100"});
  ASSERT_TRUE(server.ready()) << server.err();
  Background follow({"show", "--follow", "--json", "--journal", server.journal()});
  ASSERT_TRUE(follow.started());
  record_session(server);
  ASSERT_TRUE(follow.wait_for(R"("sequence":"18")")) << follow.out() << follow.err();
  std::this_thread::sleep_for(300ms);  // a line printed twice would show by now
  std::vector<std::string> sequences;
  static const std::regex sequence(R"re("sequence":"(\d+)")re");
  const std::string out = follow.out();
  for (auto it = std::sregex_iterator(out.begin(), out.end(), sequence); it != std::sregex_iterator(); ++it)
    sequences.push_back((*it)[1]);
  EXPECT_EQ(sequences, range(1, 18)) << out;
  EXPECT_EQ(count_lines(out), 18u);
  EXPECT_EQ(follow.err(), "");
  EXPECT_EQ(::access((server.journal() + ".3").c_str(), F_OK), 0) << "the server rotated at least three times";
}

// show --limit finds the last records in the rotated files when the journal holds fewer.
TEST(JournalCommand, ShowLimitTakesTheLastRecordsAcrossRotatedFiles) {
  TempDir dir;
  ServerProcess server(dir, {"--rotate-size", "4K", "--keep", "100"});
  ASSERT_TRUE(server.ready()) << server.err();
  record_session(server);
  ASSERT_EQ(::access((server.journal() + ".3").c_str(), F_OK), 0) << "the server rotated at least three times";
  static const struct {
    std::vector<std::string> args;
    std::vector<std::string> sequences;
    const char* note;
  } cases[] = {
      {{"--limit", "5"}, range(14, 18), "the last five"},
      {{"--limit", "12"}, range(7, 18), "the last twelve"},
      {{"--kind", "agent.session", "--limit", "2"}, {"8", "14"}, "the last two that match, files apart"},
      {{"--limit", "40"}, range(1, 18), "more than there are"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"show", "--journal", server.journal()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Finished show = run_journal(args);
    ASSERT_EQ(show.exit_status, 0) << c.note << ": " << show.err;
    EXPECT_EQ(show.err, "") << c.note;
    EXPECT_EQ(sequences_of(show.out), c.sequences) << c.note << "\n" << show.out;
  }
}

TEST_F(RecordedSession, FollowWaitsForTheLineFeedOfAPartialLine) {
  const auto lines = read_lines(server_.journal());
  const std::string path = dir_.file("growing.jsonl");
  append_file(path, lines[0] + "\n" + lines[1] + "\n");
  Background follow({"show", "--follow", "--json", "--journal", path});
  ASSERT_TRUE(follow.started());
  ASSERT_TRUE(follow.wait_for(lines[1] + "\n")) << follow.err();
  const std::string& third = lines[2];
  append_file(path, third.substr(0, third.size() / 2));
  std::this_thread::sleep_for(1s);  // five looks at the file
  EXPECT_EQ(follow.out(), lines[0] + "\n" + lines[1] + "\n") << "half a line is not printed";
  EXPECT_EQ(follow.err(), "") << "nor reported as broken";
  append_file(path, third.substr(third.size() / 2) + "\nbroken\n" + lines[3] + "\n");
  ASSERT_TRUE(follow.wait_for(lines[3] + "\n")) << follow.err();
  EXPECT_EQ(follow.out(), lines[0] + "\n" + lines[1] + "\n" + third + "\n" + lines[3] + "\n");
  EXPECT_EQ(follow.err().rfind("vesk-tui-journal: " + path + " line 4: not JSON", 0), 0u) << follow.err();
}

TEST_F(RecordedSession, TreeFollowPrintsATreeAgainWhenItChanges) {
  Background follow({"tree", "--follow", "--json", "--journal", server_.journal()});
  ASSERT_TRUE(follow.started());
  ASSERT_TRUE(follow.wait_for(R"("agent":"cursor")")) << follow.err();
  Finished hook =
      run_hook("claude-code", "SessionEnd", read_file(FIXTURES + "claude-code/SessionEnd.json"), server_.socket(), 20s);
  ASSERT_EQ(hook.exit_status, 0) << hook.err;
  ASSERT_TRUE(follow.wait_for(R"("last_kind":"agent.session.ended")")) << follow.out();
  std::this_thread::sleep_for(300ms);
  const std::string out = follow.out();
  ASSERT_EQ(count_lines(out), 4u) << "the three trees, then the one that changed:\n" << out;
  const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
  EXPECT_EQ(last.rfind(R"({"agent":"claude-code","agent_tree_id":"agenttree_8ffb6f640baab7a49d28382c73a93f58","events":8,)", 0),
            0u)
      << last;
  EXPECT_NE(last.find(R"("last_kind":"agent.session.ended","last_recorded_at":"20)"), std::string::npos) << last;
  EXPECT_NE(last.find(R"("state":"finished"},{"agent_identity_quality":"native")"), std::string::npos)
      << "the session's node is finished:\n" << last;
}

// serve without options: the socket under $XDG_RUNTIME_DIR, the journal under $XDG_STATE_HOME (or
// ~/.local/state), folders made private; show finds the same journal.
TEST(JournalCommand, ServeNeedsNoOptionsAndShowReadsTheSameJournal) {
  TempDir dir;
  const std::string runtime = dir.file("run");
  std::filesystem::create_directories(runtime);
  const std::string home = dir.file("home");
  std::filesystem::create_directories(home);
  static const struct {
    bool state_home;
    const char* journal;  // under the temporary folder
  } cases[] = {{false, "home/.local/state/vesk/journal.jsonl"}, {true, "state/vesk/journal.jsonl"}};
  for (const auto& c : cases) {
    std::vector<std::string> env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime,
                                    "XDG_STATE_HOME=" + (c.state_home ? dir.file("state") : std::string())};
    const std::string socket = runtime + "/vesk/journal.sock";
    const std::string journal = dir.file(c.journal);
    {
      Background serve({"serve"}, env);
      ASSERT_TRUE(serve.started());
      for (int i = 0; i < 500 && ::access(socket.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
      Finished hook = run_hook("claude-code", "Stop", read_file(FIXTURES + "claude-code/Stop.json"), socket, 20s);
      ASSERT_EQ(hook.exit_status, 0) << hook.err << serve.err();
      EXPECT_NE(serve.err().find("listening on " + socket + ", journal " + journal), std::string::npos) << serve.err();
    }
    EXPECT_EQ(read_lines(journal).size(), 1u) << journal;
    for (const std::string& folder : {runtime + "/vesk", std::filesystem::path(journal).parent_path().string()}) {
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    Finished show = run_journal({"show"}, env);
    EXPECT_EQ(show.exit_status, 0) << show.err;
    EXPECT_NE(show.out.find("claude-code/Stop"), std::string::npos) << show.out;
  }
  // A socket folder others may enter is refused, not used.
  std::filesystem::create_directories(dir.file("open/vesk"));
  ::chmod(dir.file("open/vesk").c_str(), 0755);
  Finished refused = run_journal({"serve"}, {"HOME=" + home, "XDG_RUNTIME_DIR=" + dir.file("open")}, 20s);
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_NE(refused.err.find("is open to group or others"), std::string::npos) << refused.err;
}

TEST(JournalCommand, ServeTakesTheJournalFromTheEnvironment) {
  TempDir dir;
  const std::string journal = dir.file("from-env.jsonl");
  Background serve({"serve", "--socket", dir.file("s.sock")}, {"VESK_TUI_JOURNAL=" + journal});
  ASSERT_TRUE(serve.started());
  for (int i = 0; i < 500 && ::access(dir.file("s.sock").c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
  Finished hook = run_hook("claude-code", "Stop", read_file(FIXTURES + "claude-code/Stop.json"), dir.file("s.sock"), 20s);
  ASSERT_EQ(hook.exit_status, 0) << hook.err << serve.err();
  EXPECT_EQ(read_lines(journal).size(), 1u);
}

// serve reads its options as the other subcommands do: --journal=FILE and --socket=PATH, and the
// option over the environment's journal.
TEST(JournalCommand, ServeTakesOptionsWithAnEqualsSign) {
  TempDir dir;
  const std::string journal = dir.file("given.jsonl");
  const std::string from_env = dir.file("from-env.jsonl");
  Background serve({"serve", "--socket=" + dir.file("s.sock"), "--journal=" + journal, "--read-timeout-ms=5000"},
                   {"VESK_TUI_JOURNAL=" + from_env});
  ASSERT_TRUE(serve.started());
  for (int i = 0; i < 500 && ::access(dir.file("s.sock").c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
  Finished hook = run_hook("claude-code", "Stop", read_file(FIXTURES + "claude-code/Stop.json"), dir.file("s.sock"), 20s);
  ASSERT_EQ(hook.exit_status, 0) << hook.err << serve.err();
  EXPECT_EQ(read_lines(journal).size(), 1u) << serve.err();
  EXPECT_NE(serve.err().find("listening on " + dir.file("s.sock") + ", journal " + journal), std::string::npos)
      << serve.err();
  EXPECT_FALSE(std::filesystem::exists(from_env)) << "the option wins over VESK_TUI_JOURNAL";

  Finished refused = run_journal({"serve", "--socket=" + dir.file("t.sock"), "--journal=" + journal, "--fail-first=x"});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.err.rfind("vesk-tui-journal: --fail-first needs a non-negative integer, not \"x\"\nusage: "
                              "vesk-tui-journal serve",
                              0),
            0u)
      << refused.err;
}

// What the doctor sees in a healthy environment, with one thing broken at a time.
class Doctor : public ::testing::Test {
 protected:
  // A home where one agent (gemini, which has no trust step) runs the built hook.
  std::vector<std::string> healthy_env(const std::string& socket) const {
    const std::string home = dir_.file("home");
    // A runtime folder of its own, so that the local server's default socket is this test's.
    const std::vector<std::string> at_home = {"HOME=" + home, "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=" + runtime(),
                                              "XDG_STATE_HOME="};
    if (!std::filesystem::exists(home + "/.gemini/settings.json")) {
      Finished wired = run_journal({"wire", "gemini", "--write", "--hook", hook_program()}, at_home);
      EXPECT_EQ(wired.exit_status, 0) << wired.err;
    }
    return {"VESK_TUI_SOCKET=" + socket, "VESK_TUI_TERMINAL_ID=term_0123456789abcdef0123456789abcdef",
            "PATH=" + std::filesystem::path(hook_program()).parent_path().string() + ":/usr/bin:/bin", at_home[0],
            at_home[1], at_home[2], at_home[3]};
  }
  std::string runtime() const { return dir_.file("run"); }
  static std::vector<std::string> with(std::vector<std::string> env, const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(entry);
    return env;
  }
  TempDir dir_;
};

TEST_F(Doctor, AllIsWellExitsZeroAndWritesNothing) {
  ServerProcess server(dir_);
  ASSERT_TRUE(server.ready()) << server.err();
  Finished doctor = run_journal({"doctor"}, healthy_env(server.socket()));
  EXPECT_EQ(doctor.exit_status, 0) << doctor.out << doctor.err;
  EXPECT_EQ(doctor.out, "ok: hooks can record; the server on \"" + server.socket() + "\" answers; the hook is " +
                            hook_program() + "\n");
  EXPECT_EQ(doctor.err, "");
  EXPECT_TRUE(read_lines(server.journal()).empty()) << "the doctor's request is never recorded";
  EXPECT_EQ(server.out(), "") << "no event printed";
}

TEST_F(Doctor, ReportsEachFindingWithItsFix) {
  TempDir other;
  // A socket file nobody listens on, as a stopped server leaves it.
  const std::string stale = other.file("stale.sock");
  const auto left = leave_stale_socket(stale);
  ASSERT_TRUE(left) << left.error().chain();
  std::ofstream(other.file("plain")) << "not a socket";
  ::mkdir(other.file("empty-bin").c_str(), 0700);
  TempDir silent_dir, not_json_dir, open_dir;
  ServerProcess silent(silent_dir, {"--misbehave", "silent"});
  ServerProcess not_json(not_json_dir, {"--misbehave", "not-json"});
  ServerProcess open(open_dir);
  ServerProcess healthy(dir_);
  ASSERT_TRUE(silent.ready() && not_json.ready() && open.ready() && healthy.ready());
  ASSERT_EQ(::chmod(open_dir.path().c_str(), 0755), 0);  // after the server started, which refuses it

  static const struct {
    std::string change;  // "NAME=value" replaces one environment entry; a bare NAME unsets it
    std::string problem;
    std::string fix;
  } cases[] = {
      // Unset, gemini's hooks reach the default socket its commands carry, where nobody listens
      // while other servers run: the fix names one of them, found running.
      {"VESK_TUI_SOCKET",
       "gemini: \"" + dir_.file("home") + "/.gemini/settings.json\" gives its hooks the socket \"" + runtime() +
           "/vesk/journal.sock\", where no server listens",
       "run vesk-tui-journal wire gemini --write --socket /"},
      {"VESK_TUI_SOCKET=",
       "gemini: \"" + dir_.file("home") + "/.gemini/settings.json\" gives its hooks the socket \"" + runtime() +
           "/vesk/journal.sock\", where no server listens",
       "run vesk-tui-journal wire gemini --write --socket /"},
      {"VESK_TUI_SOCKET=" + other.file("plain"), "VESK_TUI_SOCKET=\"" + other.file("plain") + "\" is not a socket",
       "point VESK_TUI_SOCKET at the server's socket"},
      {"VESK_TUI_SOCKET=" + other.file("gone.sock"),
       "VESK_TUI_SOCKET=\"" + other.file("gone.sock") + "\" does not exist (No such file or directory)",
       "start the server on it (vesk-tui-journal serve --socket " + other.file("gone.sock") + " --journal " +
           dir_.file("home") + "/.local/state/vesk/journal.jsonl)"},
      {"VESK_TUI_SOCKET=" + open.socket(),
       "the socket's directory \"" + open_dir.path() + "\" is open to group or others (mode 0755)",
       "chmod 700 \"" + open_dir.path() + "\""},
      {"VESK_TUI_SOCKET=" + stale, "nobody listens on \"" + stale + "\"", "start the server"},
      {"VESK_TUI_SOCKET=" + silent.socket(),
       "the server on \"" + silent.socket() + "\" does not answer: no response within 2000 ms", "restart the server"},
      {"VESK_TUI_SOCKET=" + not_json.socket(),
       "the server on \"" + not_json.socket() + "\" does not answer: its answer is not a response of the protocol",
       "restart the server"},
      {"VESK_TUI_TERMINAL_ID=term_0123456789ABCDEF0123456789abcdef",
       "VESK_TUI_TERMINAL_ID=\"term_0123456789ABCDEF0123456789abcdef\" is not a terminal id (term_ and 32 lowercase "
       "hexadecimal digits), so every hook fails",
       "unset VESK_TUI_TERMINAL_ID"},
      {"PATH=" + other.file("empty-bin"), "vesk-tui-hook is not on PATH, so agents cannot start it",
       "install it into a directory on PATH"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env = healthy_env(healthy.socket());
    if (c.change.find('=') == std::string::npos) {
      std::erase_if(env, [&](const std::string& e) { return e.rfind(c.change + "=", 0) == 0; });
    } else {
      env = with(env, c.change);
    }
    Finished doctor = run_journal({"doctor"}, env);
    EXPECT_EQ(doctor.exit_status, 1) << c.change;
    EXPECT_EQ(count_lines(doctor.out), 1u) << c.change << ": one line for the one finding:\n" << doctor.out;
    EXPECT_EQ(doctor.out.rfind("problem: " + c.problem, 0), 0u) << c.change << ":\n" << doctor.out;
    EXPECT_NE(doctor.out.find("; fix: " + c.fix), std::string::npos) << c.change << ":\n" << doctor.out;
    EXPECT_EQ(doctor.err, "") << c.change;
  }
  for (const ServerProcess* server : {&silent, &not_json, &open, &healthy})
    EXPECT_TRUE(read_lines(server->journal()).empty()) << "the doctor never records an event";
}

// The captured dialogs of real agents through the built hook into one journal, with notify
// following it: each dialog a person must answer is one wait, shown by tree while it is open and
// signalled once; Copilot's permissionRequest under --allow-all-tools is none.
TEST(CapturedDialogs, EachDialogIsOneWaitFromOpeningToAnswerAndNothingElseIs) {
  static const struct {
    const char* source;
    const char* folder;
    std::size_t first_wait, last_wait;  // the steps (from 1) after which the agent waits; 0 for none
    const char* wait;                   // notify's words for it
  } sessions[] = {
      {"claude", "claude-code-root-approval-denied", 4, 5,
       "claude-code  /home/dev/src/demo  waits for approval for Bash"},
      {"codex", "codex-approval-dialog", 4, 4, "codex  /home/dev/src/demo  waits for approval for Bash"},
      {"gemini", "gemini-approval-dialog", 5, 5,
       "gemini  /home/dev/src/demo  waits for approval for run_shell_command"},
      {"copilot", "copilot-allow-all-tools", 0, 0, ""},
      {"copilot", "copilot-approval-dialog", 5, 5, "copilot  /home/dev/src/demo  waits for approval for bash"},
  };
  TempDir dir;
  ServerProcess server(dir);
  ASSERT_TRUE(server.ready()) << server.err();
  Background notify({"notify", "--no-bell", "--grace", "0", "--journal", server.journal()}, {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(notify.wait_for("; 0 waiting already\n")) << notify.out() << notify.err();
  std::size_t signalled = 0;
  for (const auto& session : sessions) {
    const std::string folder = std::string(VESK_FIXTURES_DIR) + "/sessions/" + session.folder;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << folder;
    for (std::size_t step = 1; step <= files.size(); ++step) {
      const std::filesystem::path& file = files[step - 1];
      const std::string where = std::string(session.folder) + "/" + file.filename().string();
      Finished hook = run_hook(session.source, file.stem().string().substr(3), read_file(file.string()),
                               server.socket(), 20s);
      ASSERT_EQ(hook.exit_status, 0) << where << ": " << hook.err;
      Finished tree = run_journal({"tree", "--journal", server.journal(), "--json", "--agent", session.source});
      ASSERT_EQ(tree.exit_status, 0) << where << ": " << tree.err;
      const bool waits = step >= session.first_wait && step <= session.last_wait && session.first_wait != 0;
      EXPECT_EQ(tree.out.find(R"("state":"waiting_approval")") != std::string::npos, waits) << where << "\n"
                                                                                             << tree.out;
      if (step == session.first_wait) {
        ++signalled;
        EXPECT_TRUE(notify.wait_for(session.wait)) << where << "\n" << notify.out() << notify.err();
      }
    }
  }
  // notify prints in the journal's order, so every false wait would stand before the last line.
  const std::string out = notify.out();
  EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), 1 + signalled) << out;
  EXPECT_EQ(notify.err(), "");
}

}  // namespace
