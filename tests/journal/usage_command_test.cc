// usage against a running server: the hook records each agent's turn end, the server reads the
// transcripts they name, and usage sums what the stand-in model server sent for each call.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"
#include "tests/support/programs.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace {

using vesk_test::Finished;
using vesk_test::run_hook;
using vesk_test::run_journal;

const std::string TRANSCRIPTS = std::string(VESK_FIXTURES_DIR) + "/transcripts/";
// The session of tests/fixtures/transcripts/claude-code-*.jsonl and its sub-agent.
const std::string CLAUDE_SESSION = "f6da86cc-3c1a-4e6b-85b6-81399a7fcee8";

std::string without_price_dates(const std::string& text) {
  return std::regex_replace(text, std::regex(R"("prices_date":"\d{4}-\d\d-\d\d")"), R"("prices_date":"D")");
}

class UsageCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // Laid out as Claude Code lays out a session and its sub-agent.
    const std::string main = dir_.file(CLAUDE_SESSION + ".jsonl");
    fs::copy_file(TRANSCRIPTS + "claude-code-main.jsonl", main);
    fs::create_directories(dir_.file(CLAUDE_SESSION + "/subagents"));
    fs::copy_file(TRANSCRIPTS + "claude-code-subagent.jsonl",
                  dir_.file(CLAUDE_SESSION + "/subagents/agent-afe47e5b8c2f3aad5.jsonl"));
    fs::copy_file(TRANSCRIPTS + "codex-session.jsonl", dir_.file("rollout.jsonl"));
    fs::copy_file(TRANSCRIPTS + "gemini-chat.jsonl", dir_.file("session-gemini.jsonl"));
    turn_end("claude", "Stop", R"({"session_id":")" + CLAUDE_SESSION + R"(","transcript_path":")" + main +
                                    R"(","cwd":"/tmp","hook_event_name":"Stop"})");
    turn_end("codex", "Stop", R"({"session_id":"cx1","turn_id":"t1","transcript_path":")" + dir_.file("rollout.jsonl") +
                                  R"(","cwd":"/tmp","hook_event_name":"Stop"})");
    turn_end("gemini", "AfterAgent", R"({"session_id":"g1","transcript_path":")" +
                                         dir_.file("session-gemini.jsonl") +
                                         R"(","cwd":"/tmp","hook_event_name":"AfterAgent"})");
    // The server derives off the append path: wait for its three records.
    ASSERT_TRUE(vesk_test::eventually([&] { return usage({"--json"}).out.size() > 0 && lines(usage({"--json"}).out) == 3; }))
        << usage({"--json"}).out << server_.err();
  }

  void turn_end(const std::string& agent, const std::string& event, const std::string& payload) {
    Finished hook = run_hook(agent, event, payload, server_.socket(), std::chrono::seconds(10));
    ASSERT_EQ(hook.exit_status, 0) << hook.err;
  }

  Finished usage(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"usage", "--journal", server_.journal()});
    env.push_back("XDG_CONFIG_HOME=" + dir_.file("config"));
    return run_journal(args, env);
  }

  static std::size_t lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

  vesk_test::TempDir dir_;
  vesk_test::ServerProcess server_{dir_};
};

TEST_F(UsageCommand, SumsExactlyWhatEachAgentsModelServerSent) {
  // Anthropic's calls 1-5 (3 and 4 the sub-agent's): input 100+n, output 20+n, cache reads
  // 5000+n, writes 1000+n (5 minutes) and 2000 (1 hour). OpenAI's two: input 900+n of it 600+n
  // cached, output 40+n. Gemini's two: prompt 700 of it 200 cached, 30 out and 9 of thoughts.
  Finished json = usage({"--json"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  EXPECT_EQ(without_price_dates(json.out),
            R"({"session":"cx1","agent":"codex","input_tokens":600,"output_tokens":83,"cache_read_tokens":1203,)"
            R"("cache_write_tokens":0,"calls":2,"cost_usd":null,"cost_estimated":true,"prices_date":"D",)"
            R"("working_ms":0,"in_tool_ms":0,"waiting_ms":0})"
            "\n"
            R"({"session":"f6da86cc-3c1a-4e6b-85b6-81399a7fcee8","agent":"claude-code","input_tokens":515,)"
            R"("output_tokens":115,"cache_read_tokens":25015,"cache_write_tokens":15015,"calls":5,"cost_usd":null,)"
            R"("cost_estimated":true,"prices_date":"D","working_ms":0,"in_tool_ms":0,"waiting_ms":0})"
            "\n"
            R"({"session":"g1","agent":"gemini","input_tokens":1000,"output_tokens":78,"cache_read_tokens":400,)"
            R"("cache_write_tokens":0,"calls":2,"cost_usd":null,"cost_estimated":true,"prices_date":"D",)"
            R"("working_ms":0,"in_tool_ms":0,"waiting_ms":0})"
            "\n");

  // The stand-in's model has no list price; a user's price gives it one.
  std::filesystem::create_directories(dir_.file("config/vesk"));
  std::ofstream(dir_.file("config/vesk/prices.json"))
      << R"({"date": "2027-01-01", "models": {"fake-model": {"input": 1, "output": 2, "cache_read": 0.1,)"
      << R"( "cache_write_5m": 1.25, "cache_write_1h": 2}}})";
  Finished priced = usage({"--json", "--by", "agent"});
  ASSERT_EQ(priced.exit_status, 0) << priced.err;
  // claude-code: 515 + 115*2 + 25015*0.1 + 5015*1.25 + 10000*2 = 29515.25 per million.
  EXPECT_NE(priced.out.find(R"({"agent":"claude-code","input_tokens":515,"output_tokens":115,)"
                            R"("cache_read_tokens":25015,"cache_write_tokens":15015,"calls":5,"cost_usd":0.029515,)"),
            std::string::npos)
      << priced.out;
  // codex: 600 + 83*2 + 1203*0.1 = 886.3; gemini: 1000 + 78*2 + 400*0.1 = 1196.
  EXPECT_NE(priced.out.find(R"("calls":2,"cost_usd":0.000886,)"), std::string::npos) << priced.out;
  EXPECT_NE(priced.out.find(R"("calls":2,"cost_usd":0.001196,)"), std::string::npos) << priced.out;
  Finished table = usage({"--by", "model"});
  EXPECT_NE(table.out.find("with the user's prices of 2027-01-01"), std::string::npos) << table.out;
}

// A session whose files gave no call (here its turn end names no transcript): its numbers are
// unknown, never zero.
TEST_F(UsageCommand, ASessionWithNoCallRecordedHasUnknownNumbersNotZero) {
  turn_end("codex", "UserPromptSubmit",
           R"({"session_id":"cp1","turn_id":"t1","cwd":"/tmp","hook_event_name":"UserPromptSubmit","prompt":"hi"})");
  turn_end("codex", "Stop", R"({"session_id":"cp1","turn_id":"t1","cwd":"/tmp","hook_event_name":"Stop"})");
  Finished json = usage({"--json", "--session", "cp1"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  // Its time working is the few milliseconds between its two records.
  const std::string out = without_price_dates(json.out);
  EXPECT_EQ(out.substr(0, out.find(R"(,"working_ms":)")),
            R"({"session":"cp1","agent":"codex","input_tokens":null,"output_tokens":null,"cache_read_tokens":null,)"
            R"("cache_write_tokens":null,"calls":0,"cost_usd":null,"cost_estimated":true,"prices_date":"D")")
      << json.out;
  Finished table = usage({"--session", "cp1"});
  ASSERT_EQ(table.exit_status, 0) << table.err;
  EXPECT_EQ(table.out.find("$0"), std::string::npos) << table.out;
  // The row's words: the session, the agent, no call, and a dash for each token count and the cost.
  std::istringstream row(table.out.substr(table.out.find("\ncp1 ") + 1));
  std::vector<std::string> words(8);
  for (std::string& word : words) row >> word;
  EXPECT_EQ(words, (std::vector<std::string>{"cp1", "codex", "0", "-", "-", "-", "-", "-"})) << table.out;
}

TEST_F(UsageCommand, UsageRecordsAreListedOnlyWhenAKindAsksAndCountAsNoEvents) {
  Finished all = run_journal({"show", "--journal", server_.journal()});
  EXPECT_EQ(all.out.find("usage.reported"), std::string::npos) << all.out;
  Finished asked = run_journal({"show", "--journal", server_.journal(), "--kind", "usage"});
  EXPECT_EQ(std::count(asked.out.begin(), asked.out.end(), '\n'), 4) << asked.out;  // the header and 3 rows
  Finished tree = run_journal({"tree", "--journal", server_.journal(), "--json", "--agent", "codex"});
  EXPECT_NE(tree.out.find(R"("events":1,)"), std::string::npos) << tree.out;
}

}  // namespace
