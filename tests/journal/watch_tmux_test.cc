// vesk-tui-journal watch and notify as a user runs them, in a terminal that tmux provides: what the
// screen shows (capture-pane), the raw bytes the program wrote (pipe-pane), keys (send-keys).
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"
#include "tui-core/json/json_writer.h"
#include "tui/server/journal_record.h"
#include "tui/team/team_schema.h"

namespace {

using namespace std::chrono_literals;
using vesk_test::append_file;
using vesk_test::read_file;
using vesk_test::TempDir;

// One journal record of claude's tree "agenttree_<tree>", recorded now, as the server writes it.
std::string record(int sequence, const std::string& kind, const std::string& native, const std::string& tree,
                   const std::string& extra = "", std::chrono::seconds age = 0s) {
  const auto now = std::chrono::system_clock::now() - age;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char at[32];
  std::strftime(at, sizeof at, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return R"({"event":{"kind":")" + kind + R"(","payload":{"adapter":{"id":"claude"},"native_event":")" + native +
         R"(","normalized":{"agent_tree_id":"agenttree_)" + tree + R"(","agent_node_id":"agentnode_)" + tree +
         R"(","agent_identity_quality":"session","agent_relation":"root","agent_session_id":"sess-)" + tree +
         R"(","cwd":"/home/dev/src/)" + tree + "\"" + extra + R"(}}},"recorded_at":")" + at + R"(","sequence":")" +
         std::to_string(sequence) + "\"}\n";
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A tmux server of its own (its socket in a temporary folder) with one 80x24 window running
// `command`; the server is killed when this goes.
class Tmux {
 public:
  Tmux(const TempDir& dir, const std::string& command, const std::vector<std::string>& env = {})
      : socket_(dir.file("tmux.sock")), raw_(dir.file("raw.bytes")) {
    std::vector<std::string> args = {"new-session", "-d", "-s", "w", "-x", "80", "-y", "24"};
    for (const std::string& e : env) args.insert(args.end(), {"-e", e});
    args.push_back(command);
    started_ = tmux(args).exit_status == 0;
    // Everything the program writes from here on, byte for byte.
    tmux({"pipe-pane", "-O", "-t", "w", "cat >> " + raw_});
  }
  ~Tmux() { tmux({"kill-server"}); }

  bool started() const { return started_; }
  std::string screen() const { return tmux({"capture-pane", "-p", "-t", "w"}).out; }
  std::string raw() const { return read_file(raw_); }
  // The raw bytes once `part` stands in them `n` times (at most 10 s): tmux pipes them to the
  // file after it has drawn the screen, so they may lag what the screen shows.
  std::string raw_with(const std::string& part, std::size_t n) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string bytes = raw();
    while (count_of(bytes, part) < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(30ms);
      bytes = raw();
    }
    return bytes;
  }
  void keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys", "-t", "w"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }
  void resize(int width, int height) const {
    tmux({"resize-window", "-t", "w", "-x", std::to_string(width), "-y", std::to_string(height)});
  }
  // Polls the screen until `holds` is true of it; at most 10 s.
  bool wait_for(const std::function<bool(const std::string&)>& holds) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (holds(screen())) return true;
      std::this_thread::sleep_for(30ms);
    }
    return false;
  }
  bool wait_for_text(const std::string& text) const {
    return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }

 private:
  vesk_test::Finished tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {VESK_TMUX, "-S", socket_});
    return vesk_test::run_process(args, "", {}, 10s);
  }
  std::string socket_;
  std::string raw_;
  bool started_ = false;
};

// A program for --on-wait: one line per run, its variables and its standard input.
std::string on_wait_script(const TempDir& dir) {
  const std::string path = dir.file("on-wait.sh");
  append_file(path, "#!/bin/sh\nread -r line\necho \"$VESK_WAIT_WHAT $VESK_WAIT_TOOL $VESK_WAIT_FOLDER $line\" >> " +
                        dir.file("runs") + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

bool wait_for_lines(const std::string& path, std::size_t lines) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (count_of(read_file(path), "\n") >= lines) return true;
    std::this_thread::sleep_for(30ms);
  }
  return false;
}

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    // An old wait, already in the journal: shown, never signalled.
    append_file(journal_, record(1, "agent.session.started", "SessionStart", "old") +
                              record(2, "agent.approval.requested", "PermissionRequest", "old", R"(,"tool_name":"Edit")") +
                              record(3, "agent.turn.started", "UserPromptSubmit", "live"));
  }
  void append(const std::string& kind, const std::string& native, const std::string& extra = "",
              const std::string& tree = "live") {
    append_file(journal_, record(++sequence_, kind, native, tree, extra));
  }
  std::string watch_command(const std::string& options = "") const {
    return vesk_test::journal_program() + " watch --journal " + journal_ + " --on-wait " + on_wait_script(dir_) + " " +
           options;
  }
  TempDir dir_;
  std::string journal_ = dir_.file("journal.jsonl");
  int sequence_ = 3;
};

TEST_F(Watch, TheNeedsYouLineComesAndGoesAndEachWaitSignalsOnce) {
  Tmux tmux(dir_, watch_command("--grace 0"));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for_text("! claude-code  /home/dev/src/old  waits for approval for Edit")) << tmux.screen();

  append("agent.approval.requested", "PermissionRequest", R"(,"tool_name":"Bash")");
  ASSERT_TRUE(tmux.wait_for_text("! claude-code  /home/dev/src/live  waits for approval for Bash")) << tmux.screen();
  // The prompt's reminder, then the approval and the tool's end.
  append("agent.state.changed", "Notification");
  append("agent.state.changed", "PostToolUse", R"(,"tool_name":"Bash")");
  ASSERT_TRUE(tmux.wait_for([](const std::string& s) {
    return s.find("needs you: 1") != std::string::npos && s.find("/home/dev/src/live  waits") == std::string::npos;
  })) << tmux.screen();
  ASSERT_TRUE(wait_for_lines(dir_.file("runs"), 1));
  append("agent.question.requested", "PreToolUse", R"(,"tool_name":"AskUserQuestion")");
  ASSERT_TRUE(tmux.wait_for_text("waits for an answer")) << tmux.screen();
  ASSERT_TRUE(wait_for_lines(dir_.file("runs"), 2));

  const std::string runs = read_file(dir_.file("runs"));
  EXPECT_EQ(count_of(runs, "\n"), 2u) << runs;
  EXPECT_EQ(runs.find("approval Bash /home/dev/src/live {\"agent\":\"claude-code\","), 0u) << runs;
  EXPECT_NE(runs.find("\nan answer  /home/dev/src/live {"), std::string::npos) << runs;
  EXPECT_EQ(count_of(tmux.raw_with("\a", 2), "\a"), 2u) << "one bell per new wait, none for the old one";
  tmux.keys({"q"});
}

TEST_F(Watch, AgentTextsNeverReachTheTerminalRaw) {
  Tmux tmux(dir_, watch_command("--notify"));
  ASSERT_TRUE(tmux.wait_for_text("needs you: 1")) << tmux.screen();
  // JSON's escapes: ESC ] 0 ; owned BEL, ESC [ 2 J in the tree id and the folder.
  append("agent.approval.requested", "PermissionRequest", "", "evil\\u001b]0;owned\\u0007\\u001b[2J");
  ASSERT_TRUE(tmux.wait_for_text("needs you: 2")) << tmux.screen();
  EXPECT_NE(tmux.screen().find("evil\\u{1b}]0;owned\\u{7}\\u{1b}[2J"), std::string::npos) << tmux.screen();
  const std::string raw = tmux.raw_with("\x1b]9;", 1);
  EXPECT_EQ(raw.find("owned\x07"), std::string::npos);
  EXPECT_EQ(raw.find("\x1b]0;owned"), std::string::npos);
  EXPECT_EQ(count_of(raw, "\x1b]9;claude-code needs you: waits for approval in /home/dev/src/evil\\u{1b}]0,owned"), 1u)
      << "the desktop notification, its text escaped";
}

TEST_F(Watch, FollowsResizesFiltersAndFolds) {
  append("agent.turn.started", "UserPromptSubmit", "", "other");
  Tmux tmux(dir_, watch_command());
  ASSERT_TRUE(tmux.wait_for_text("/home/dev/src/other")) << tmux.screen();

  tmux.resize(50, 12);
  ASSERT_TRUE(tmux.wait_for([](const std::string& s) {
    std::size_t lines = 0, widest = 0, start = 0;
    for (std::size_t end; (end = s.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
      widest = std::max(widest, s.substr(start, end - start).size());
    return lines == 12 && s.find("q quit  j/k move") != std::string::npos && widest <= 50 * 3;
  })) << tmux.screen();

  tmux.keys({"/", "oth", "Enter"});
  ASSERT_TRUE(tmux.wait_for([](const std::string& s) {
    return s.find("filter: o") != std::string::npos && s.find("/home/dev/src/live") == std::string::npos &&
           s.find("/home/dev/src/other") != std::string::npos;
  })) << tmux.screen();
  tmux.keys({"Escape"});
  ASSERT_TRUE(tmux.wait_for_text("/home/dev/src/live")) << tmux.screen();

  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("\xE2\x96\xB8 claude-code")) << "the selected tree folds:\n" << tmux.screen();
  tmux.keys({"q"});
}

TEST_F(Watch, NoColorMeansNoColour) {
  Tmux tmux(dir_, watch_command(), {"NO_COLOR=1", "TERM=xterm-256color"});
  ASSERT_TRUE(tmux.wait_for_text("needs you: 1")) << tmux.screen();
  append("agent.approval.requested", "PermissionRequest", R"(,"tool_name":"Bash")");
  ASSERT_TRUE(tmux.wait_for_text("needs you: 2")) << tmux.screen();
  EXPECT_EQ(tmux.raw().find("\x1b[33m"), std::string::npos) << "no yellow";
  EXPECT_EQ(tmux.raw().find("\x1b[36m"), std::string::npos) << "no cyan";
}

TEST_F(Watch, NotifySignalsEachNewWaitWithoutAScreen) {
  Tmux tmux(dir_, vesk_test::journal_program() + " notify --journal " + journal_ + " --on-wait " +
                      on_wait_script(dir_) + " --grace 0");
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for_text("; 1 waiting already")) << tmux.screen();
  append("agent.approval.requested", "PermissionRequest", R"(,"tool_name":"Bash")");
  ASSERT_TRUE(tmux.wait_for_text("claude-code  /home/dev/src/live  waits for approval for Bash")) << tmux.screen();
  append("agent.state.changed", "Notification");
  append("agent.state.changed", "PostToolUse", R"(,"tool_name":"Bash")");
  append("agent.plan_review.requested", "PostToolUse", R"(,"tool_name":"ExitPlanMode")");
  ASSERT_TRUE(tmux.wait_for_text("waits for a plan review")) << tmux.screen();
  ASSERT_TRUE(wait_for_lines(dir_.file("runs"), 2));
  EXPECT_EQ(count_of(tmux.screen(), "waits for"), 2u) << tmux.screen();
  EXPECT_EQ(count_of(tmux.raw_with("\a", 2), "\a"), 2u);
  EXPECT_EQ(count_of(read_file(dir_.file("runs")), "\n"), 2u);
}

// The default grace: a wait answered at once is never reported; one left open is, once, after it.
TEST_F(Watch, OnlyAWaitStillOpenAfterTheGraceSignals) {
  Tmux tmux(dir_, vesk_test::journal_program() + " notify --journal " + journal_ + " --on-wait " +
                      on_wait_script(dir_));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for_text("; 1 waiting already")) << tmux.screen();
  append("agent.approval.requested", "PermissionRequest", R"(,"tool_name":"Read")");
  append("agent.state.changed", "PostToolUse", R"(,"tool_name":"Read")");
  append("agent.approval.requested", "PermissionRequest", R"(,"tool_name":"Bash")");
  // notify signals in the order the waits began, so the answered one would stand before this.
  ASSERT_TRUE(tmux.wait_for_text("waits for approval for Bash")) << tmux.screen();
  ASSERT_TRUE(wait_for_lines(dir_.file("runs"), 1));
  EXPECT_EQ(count_of(tmux.screen(), "waits for"), 1u) << tmux.screen();
  EXPECT_EQ(count_of(tmux.raw_with("\a", 1), "\a"), 1u);
  const std::string runs = read_file(dir_.file("runs"));
  EXPECT_EQ(count_of(runs, "\n"), 1u) << runs;
  EXPECT_EQ(runs.find("approval Bash "), 0u) << runs;
}

// A program for --on-wait that marks its start (with its count) and its end in `log`.
std::string marking_script(const TempDir& dir, const std::string& log) {
  const std::string path = dir.file("marking.sh");
  append_file(path, "#!/bin/sh\necho \"+ $VESK_WAIT_COUNT\" >> " + log + "\nsleep 0.2\necho - >> " + log + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST_F(Watch, AThousandWaitsAtOnceRunAtMostFourProgramsAndAllAreCounted) {
  const std::string log = dir_.file("marks");
  Tmux tmux(dir_, vesk_test::journal_program() + " notify --grace 0 --journal " + journal_ + " --on-wait " +
                      marking_script(dir_, log));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for_text("; 1 waiting already")) << tmux.screen();
  std::string waits;
  for (int i = 0; i < 1000; ++i)
    waits += record(++sequence_, "agent.approval.requested", "PermissionRequest", "t" + std::to_string(i),
                    R"(,"tool_name":"Bash")");
  append_file(journal_, waits);
  int counted = 0, running = 0, most = 0, ended = 0, started = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    counted = running = most = ended = started = 0;
    const std::string marks = read_file(log);
    for (std::size_t at = 0, end; (end = marks.find('\n', at)) != std::string::npos; at = end + 1) {
      if (marks[at] == '+') {
        counted += std::stoi(marks.substr(at + 2, end - at - 2));
        most = std::max(most, ++running);
        ++started;
      } else {
        --running;
        ++ended;
      }
    }
    if (counted == 1000 && ended == started) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(counted, 1000) << "every wait counted";
  EXPECT_LE(most, 4);
  EXPECT_LT(started, 1000) << "later waits coalesced";
  EXPECT_EQ(ended, started);
}

// The program that leaves a grandchild ignoring SIGTERM, and whether that grandchild is gone once
// `quit` has been done to the command `command` showing `shown`.
void expect_grandchild_killed_at_exit(TempDir& dir, const std::string& journal, const std::string& command,
                                      const std::string& shown, const std::function<void(Tmux&)>& more_waits,
                                      const std::vector<std::string>& quit) {
  const std::string pid_file = dir.file("grandchild.pid");
  const std::string script = dir.file("stubborn.sh");
  append_file(script, "#!/bin/sh\nsh -c 'trap \"\" TERM; echo $$ > " + pid_file + ".new; mv " + pid_file + ".new " +
                          pid_file + "; exec sleep 60' &\nwait\n");
  ::chmod(script.c_str(), 0755);
  Tmux tmux(dir, vesk_test::journal_program() + " " + command + " --grace 0 --journal " + journal + " --on-wait " + script);
  ASSERT_TRUE(tmux.wait_for_text(shown)) << tmux.screen();
  more_waits(tmux);
  auto alive = [](pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t state = stat.rfind(')');
    return state != std::string::npos && stat.size() > state + 2 && stat[state + 2] != 'Z';
  };
  pid_t grandchild = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; grandchild == 0 && std::chrono::steady_clock::now() < deadline;) {
    const std::string text = read_file(pid_file);
    if (!text.empty()) grandchild = std::stoi(text);
    else std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(grandchild, 0);
  ASSERT_TRUE(alive(grandchild));
  tmux.keys(quit);
  bool gone = false;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !gone && std::chrono::steady_clock::now() < deadline;) {
    gone = !alive(grandchild);
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the grandchild, which ignores SIGTERM, outlived " << command;
  if (!gone) ::kill(grandchild, SIGKILL);
}

TEST_F(Watch, AtExitTheProgramsWholeProcessGroupIsKilled) {
  expect_grandchild_killed_at_exit(
      dir_, journal_, "watch", "needs you: 1",
      [&](Tmux& tmux) {
        append("agent.approval.requested", "PermissionRequest", R"(,"tool_name":"Bash")");
        ASSERT_TRUE(tmux.wait_for_text("needs you: 2")) << tmux.screen();
      },
      {"q"});
}

// notify has no screen to quit from: Ctrl-C is its way out, and must not leave programs behind.
TEST_F(Watch, NotifyInterruptedKillsTheProgramsWholeProcessGroup) {
  expect_grandchild_killed_at_exit(
      dir_, journal_, "notify", "1 waiting already",
      [&](Tmux& tmux) {
        append("agent.approval.requested", "PermissionRequest", R"(,"tool_name":"Bash")");
        ASSERT_TRUE(tmux.wait_for_text("waits for approval for Bash")) << tmux.screen();
      },
      {"C-c"});
}

TEST_F(Watch, MMutesTheSelectedTreesSignalsButNotItsLine) {
  Tmux tmux(dir_, watch_command());
  ASSERT_TRUE(tmux.wait_for_text("/home/dev/src/live")) << tmux.screen();
  // The old tree waits, so it is listed first; the live one is below it.
  tmux.keys({"j", "m"});
  append("agent.approval.requested", "PermissionRequest", R"(,"tool_name":"Bash")");
  ASSERT_TRUE(tmux.wait_for_text("/home/dev/src/live  waits for approval for Bash")) << tmux.screen();
  EXPECT_TRUE(tmux.wait_for_text("(muted)")) << tmux.screen();
  append("agent.approval.requested", "PermissionRequest", R"(,"tool_name":"Read")", "other");
  ASSERT_TRUE(tmux.wait_for_text("needs you: 3")) << tmux.screen();
  // Signals come in the order the waits began: the muted one's would stand first.
  ASSERT_TRUE(wait_for_lines(dir_.file("runs"), 1));
  EXPECT_EQ(count_of(tmux.raw_with("\a", 1), "\a"), 1u);
  const std::string runs = read_file(dir_.file("runs"));
  EXPECT_EQ(runs.rfind("approval Read /home/dev/src/other ", 0), 0u) << runs;
  EXPECT_EQ(count_of(runs, "\n"), 1u) << runs;
  tmux.keys({"q"});
}

TEST(WatchLongJournal, DrawsTheEndFirstThenTheWholeJournalWithoutSignallingOldWaits) {
  TempDir dir;
  const std::string journal = dir.file("journal.jsonl");
  // A wait from three hours ago, then enough older records that watch reads the end first.
  std::string old = record(1, "agent.approval.requested", "PermissionRequest", "ancient", R"(,"tool_name":"Edit")",
                           3h);
  for (int i = 2; i < 400; ++i) old += record(i, "agent.turn.started", "UserPromptSubmit", "filler", "", 3h);
  old += record(400, "agent.turn.started", "UserPromptSubmit", "live");
  append_file(journal, old);
  Tmux tmux(dir, vesk_test::journal_program() + " watch --journal " + journal);
  ASSERT_TRUE(tmux.wait_for_text("! claude-code  /home/dev/src/ancient  waits for approval for Edit")) << tmux.screen();
  append_file(journal, record(401, "agent.approval.requested", "PermissionRequest", "live", R"(,"tool_name":"Bash")"));
  ASSERT_TRUE(tmux.wait_for_text("needs you: 2")) << tmux.screen();
  EXPECT_EQ(count_of(tmux.raw_with("\a", 1), "\a"), 1u) << "the new wait rings; the old one, read later, does not";
  tmux.keys({"q"});
}

// A record of record() as a machine's journal server puts it in the team database.
void insert_team_row(vesk_team::PgConnection& db, const std::string& machine, const std::string& text) {
  auto record = vesk_tui_server::read_record(text.substr(0, text.size() - 1));
  ASSERT_TRUE(record) << record.error().chain();
  const std::string key = machine + "-" + std::to_string(record->sequence);
  std::string line = vesk_tui_server::record_line(vesk_tui_core::to_compact(record->event()), key, key,
                                                  record->sequence, record->recorded_at);
  line.pop_back();
  auto row = vesk_team::team_row(machine, line);
  ASSERT_TRUE(row) << row.error().chain();
  ASSERT_TRUE(db.exec(vesk_team::team_insert(1), *row));
}

TEST(WatchFrom, ShowsEachMachinesTreeApartAndANewWaitWithItsMachine) {
  vesk_test::PostgresServer database;
  auto db = vesk_team::PgConnection::connect(database.url(), "vesk-test");
  ASSERT_TRUE(db) << db.error().chain();
  ASSERT_TRUE(vesk_team::prepare_team_schema(*db));
  // One session id on two machines: one tree id, two trees.
  insert_team_row(*db, "laptop", record(1, "agent.turn.started", "UserPromptSubmit", "alpha"));
  insert_team_row(*db, "build-01", record(1, "agent.turn.started", "UserPromptSubmit", "alpha"));
  TempDir dir;
  const std::string url = "postgresql:///postgres?host=" + database.socket_dir() + "&user=vesk_admin";
  Tmux tmux(dir, vesk_test::journal_program() + " watch --from '" + url + "'");
  ASSERT_TRUE(tmux.wait_for_text("trees: 2")) << tmux.screen();
  // The status line may be drawn before the rows reach the pane.
  EXPECT_TRUE(tmux.wait_for_text("claude-code on laptop  /home/dev/src/alpha")) << tmux.screen();
  EXPECT_TRUE(tmux.wait_for_text("claude-code on build-01  /home/dev/src/alpha")) << tmux.screen();
  insert_team_row(*db, "build-01",
                  record(2, "agent.approval.requested", "PermissionRequest", "alpha", R"(,"tool_name":"Bash")"));
  ASSERT_TRUE(tmux.wait_for_text("! claude-code on build-01  /home/dev/src/alpha  waits for approval for Bash"))
      << tmux.screen();
  EXPECT_TRUE(tmux.wait_for_text("needs you: 1")) << tmux.screen();
  EXPECT_EQ(count_of(tmux.raw_with("\a", 1), "\a"), 1u) << "the new wait rings once";
  tmux.keys({"q"});
}

// A database that holds every read (a lock here; a frozen server or a dropped path alike): the
// screen says so, keys still work, and it goes on once the database answers.
TEST(WatchFrom, SaysWhenTheDatabaseStopsAnsweringAndQuitsAtOnceMeanwhile) {
  vesk_test::PostgresServer database;
  auto db = vesk_team::PgConnection::connect(database.url(), "vesk-test");
  ASSERT_TRUE(db) << db.error().chain();
  ASSERT_TRUE(vesk_team::prepare_team_schema(*db));
  insert_team_row(*db, "laptop", record(1, "agent.turn.started", "UserPromptSubmit", "alpha"));
  TempDir dir;
  const std::string url = "postgresql:///postgres?host=" + database.socket_dir() + "&user=vesk_admin";
  Tmux tmux(dir, vesk_test::journal_program() + " watch --from '" + url + "'");
  ASSERT_TRUE(tmux.wait_for_text("trees: 1")) << tmux.screen();
  auto holder = vesk_team::PgConnection::connect(database.url(), "vesk-test-holder");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("BEGIN"));
  ASSERT_TRUE(holder->exec("LOCK TABLE vesk_journal.records IN ACCESS EXCLUSIVE MODE"));
  ASSERT_TRUE(db->exec("NOTIFY vesk_journal_records"));
  // The status line, cut at the screen's width.
  ASSERT_TRUE(tmux.wait_for_text("the database did not a")) << tmux.screen();
  ASSERT_TRUE(holder->exec("COMMIT"));
  ASSERT_TRUE(tmux.wait_for_text("answers again")) << tmux.screen();
  insert_team_row(*db, "laptop",
                  record(2, "agent.approval.requested", "PermissionRequest", "alpha", R"(,"tool_name":"Bash")"));
  ASSERT_TRUE(tmux.wait_for_text("waits for approval for Bash")) << tmux.screen();

  // Held again, mid-read: q still ends watch.
  ASSERT_TRUE(holder->exec("BEGIN"));
  ASSERT_TRUE(holder->exec("LOCK TABLE vesk_journal.records IN ACCESS EXCLUSIVE MODE"));
  ASSERT_TRUE(db->exec("NOTIFY vesk_journal_records"));
  std::this_thread::sleep_for(200ms);
  tmux.keys({"q"});
  EXPECT_TRUE(tmux.wait_for([](const std::string& screen) { return screen.empty(); })) << tmux.screen();
}

TEST(WatchElsewhere, NotOnATerminalIsOneLinePointingAtTreeFollow) {
  TempDir dir;
  append_file(dir.file("j.jsonl"), "");
  vesk_test::Finished run = vesk_test::run_journal({"watch", "--journal", dir.file("j.jsonl")});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "vesk-tui-journal: watch needs a terminal; elsewhere use vesk-tui-journal tree --follow (or notify)\n");
}

}  // namespace
