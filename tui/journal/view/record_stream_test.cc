#include "tui/journal/view/record_stream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"
#include "tui/journal/fake_environment.h"
#include "tui/server/journal_files.h"
#include "tui/server/journal_record.h"
#include "tui/team/team_schema.h"

namespace vesk_tui_journal {
namespace {

using testing::FakeEnvironment;

constexpr OptionSpec STREAM_OPTIONS[] = {{"--journal", true}, {"--from", true},  {"--agent", true},
                                         {"--kind", true},    {"--since", true}, {"--until", true}};

struct Rec {
  std::uint64_t sequence;
  const char* at;  // recorded_at
  const char* agent;
  const char* kind;
  const char* session;
};

// One machine's records, in the order recorded; the journal holds the first three in its rotated
// file FILE.1.
constexpr Rec RECORDS[] = {
    {1, "2026-12-15T09:00:00.000Z", "claude", "agent.session.started", "s-1"},
    {2, "2026-12-15T09:01:00.000Z", "codex", "agent.turn.started", "s-2"},
    {3, "2026-12-15T09:02:00.000Z", "claude", "agent.turn.started", "s-1"},
    {4, "2026-12-15T09:03:00.000Z", "codex", "agent.turn.completed", "s-2"},
    {5, "2026-12-15T09:04:00.000Z", "claude", "agent.tool.started", "s-1"},
    {6, "2026-12-15T09:05:00.000Z", "claude", "agent.turn.completed", "s-1"},
    {7, "2026-12-15T09:06:00.000Z", "codex", "agent.state.changed", "s-2"},
};
constexpr std::size_t IN_ROTATED_FILE = 3;

std::string line_of(const Rec& r) {
  const std::string event = std::string(R"({"kind":")") + r.kind + R"(","payload":{"adapter":{"id":")" + r.agent +
                            R"("},"normalized":{"agent_session_id":")" + r.session + R"("}}})";
  const std::string key = "key-" + std::to_string(r.sequence);
  return vesk_tui_server::record_line(event, key, key, r.sequence, r.at);
}

ParsedOptions options_of(std::vector<std::string> args) {
  auto parsed = parse_options(args, STREAM_OPTIONS);
  EXPECT_TRUE(parsed) << parsed.error().chain();
  return parsed ? *parsed : ParsedOptions{};
}

// The sequences of the matching records `stream` hands out for a table.
std::vector<std::uint64_t> matching(RecordStream& stream, std::optional<std::size_t> limit) {
  std::vector<std::uint64_t> got;
  auto read = stream.read_matching(limit, [&](JournalLine&& line) {
    if (record_matches(stream.filter(), line)) got.push_back(line.sequence);
  });
  EXPECT_TRUE(read) << read.error().chain();
  return got;
}

TEST(RecordStream, AJournalAndATeamDatabaseHandOutTheSameRecordsForTheSameOptions) {
  vesk_test::TempDir dir;
  const std::string journal = dir.file("j.jsonl");
  vesk_test::PostgresServer server;
  auto db = vesk_team::PgConnection::connect(server.url(), "vesk-test");
  ASSERT_TRUE(db) << db.error().chain();
  ASSERT_TRUE(vesk_team::prepare_team_schema(*db));
  for (std::size_t i = 0; i < std::size(RECORDS); ++i) {
    const std::string line = line_of(RECORDS[i]);
    vesk_test::append_file(i < IN_ROTATED_FILE ? vesk_tui_server::rotated_journal_path(journal, 1) : journal, line);
    auto row = vesk_team::team_row("laptop", line.substr(0, line.size() - 1));
    ASSERT_TRUE(row) << row.error().chain();
    ASSERT_TRUE(db->exec(vesk_team::team_insert(1), *row));
  }

  static const struct {
    std::vector<std::string> args;
    std::optional<std::size_t> limit;
    std::vector<std::uint64_t> expected;
    const char* note;
  } cases[] = {
      {{}, std::nullopt, {1, 2, 3, 4, 5, 6, 7}, "all, the rotated file first"},
      {{}, 2, {6, 7}, "the last two"},
      {{"--agent", "claude"}, 3, {3, 5, 6}, "the last three of an agent, one in the rotated file"},
      {{"--agent", "codex"}, 10, {2, 4, 7}, "a limit above what matches"},
      {{"--kind", "agent.turn"}, 2, {4, 6}, "the last two of a kind"},
      {{"--since", "2026-12-15T09:03:00Z"}, std::nullopt, {4, 5, 6, 7}, "since, inclusive"},
      {{"--since", "2026-12-15T09:01:00Z", "--agent", "claude"}, 1, {6}, "since and a limit"},
      {{"--until", "2026-12-15T09:01:00Z"}, std::nullopt, {1, 2}, "until, inclusive"},
      {{}, 0, {}, "a limit of none"},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    for (const std::vector<std::string>& source : {std::vector<std::string>{"--journal", journal},
                                                   std::vector<std::string>{"--from", server.url()}}) {
      std::vector<std::string> args = source;
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto stream = open_record_stream(options_of(args), "show", env, EarlierRecords::SkippedBeforeSince);
      ASSERT_TRUE(stream) << c.note << ": " << stream.error().message;
      EXPECT_EQ(matching(**stream, c.limit), c.expected) << c.note << " from " << source[0];
    }
  }
}

}  // namespace
}  // namespace vesk_tui_journal
