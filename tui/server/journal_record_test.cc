#include "tui/server/journal_record.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui-core/json/json_writer.h"

namespace vesk_tui_server {
namespace {

TEST(JournalRecord, AWrittenLineHasTheMembersInKeyOrderAndReadsBackAsWritten) {
  const std::string line = record_line(R"({"kind":"k","producer_id":"vesk_agent"})", "mutation_\"1\"", "request_1", 12,
                                       "2026-12-15T09:30:00.123Z");
  EXPECT_EQ(line,
            R"({"event":{"kind":"k","producer_id":"vesk_agent"},"event_id":"event-12",)"
            R"("idempotency_key":"mutation_\"1\"","recorded_at":"2026-12-15T09:30:00.123Z",)"
            R"("request_id":"request_1","sequence":"12"})"
            "\n");
  EXPECT_TRUE(starts_as_record(line));
  auto record = read_record(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(record) << record.error().chain();
  EXPECT_EQ(record->sequence, 12u);
  EXPECT_EQ(record->idempotency_key, "mutation_\"1\"");
  EXPECT_EQ(record->event_id, "event-12");
  EXPECT_EQ(record->request_id, "request_1");
  EXPECT_EQ(record->recorded_at, "2026-12-15T09:30:00.123Z");
  EXPECT_EQ(record->recorded_at_ms, 1797327000123);
  EXPECT_EQ(vesk_tui_core::to_compact(record->event()), R"({"kind":"k","producer_id":"vesk_agent"})");
  EXPECT_TRUE(require_server_members(*record));
}

TEST(JournalRecord, OnlyALineOfTheServersOwnCarriesEveryServerMember) {
  static const struct {
    const char* line;
    const char* message;  // the error chain, or nullptr when complete
  } cases[] = {
      {R"({"event":{},"event_id":"e","idempotency_key":"k","request_id":"r","sequence":"1"})", nullptr},
      {R"({"event":{},"event_id":"e","request_id":"r","sequence":"1"})", "not a journal record: no idempotency_key"},
      {R"({"event":{},"event_id":"e","idempotency_key":7,"request_id":"r","sequence":"1"})",
       "not a journal record: no idempotency_key"},
      {R"({"event":{},"idempotency_key":"k","request_id":"r","sequence":"1"})", "not a journal record: no event_id"},
      {R"({"event":{},"event_id":"e","idempotency_key":"k","sequence":"1"})", "not a journal record: no request_id"},
  };
  for (const auto& c : cases) {
    auto record = read_record(c.line);
    ASSERT_TRUE(record) << c.line << ": " << record.error().chain();
    auto complete = require_server_members(*record);
    if (c.message == nullptr) {
      EXPECT_TRUE(complete) << c.line;
    } else {
      ASSERT_FALSE(complete) << c.line;
      EXPECT_EQ(complete.error().chain(), c.message) << c.line;
    }
  }
}

TEST(JournalRecord, OnlyAPrefixOfTheRecordStartStartsAsARecord) {
  static const struct {
    const char* tail;
    bool starts;
  } cases[] = {
      {"", true}, {"{", true}, {"{\"event\"", true}, {"{\"event\":{\"kind", true},
      {"{\"a\"", false}, {"x", false}, {"{\"event\" :", false},
  };
  for (const auto& c : cases) EXPECT_EQ(starts_as_record(c.tail), c.starts) << c.tail;
}

struct Split {
  std::vector<std::string> lines;
  std::vector<std::uint64_t> numbers;
};

TEST(LineSplitter, TheSameBytesInAnyPiecesGiveTheSameLines) {
  const std::string bytes = "one\n\ntwo three\nfour\npart";
  for (std::size_t piece = 1; piece <= bytes.size(); ++piece) {
    LineSplitter splitter;
    Split seen;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      auto taken = splitter.take(std::string_view(bytes).substr(at, piece), [&](std::string_view line, std::uint64_t n) {
        seen.lines.emplace_back(line);
        seen.numbers.push_back(n);
        return vesk_tui_core::Status();
      });
      ASSERT_TRUE(taken) << piece;
    }
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"one", "", "two three", "four"})) << "pieces of " << piece;
    EXPECT_EQ(seen.numbers, (std::vector<std::uint64_t>{1, 2, 3, 4})) << "pieces of " << piece;
    EXPECT_EQ(splitter.partial(), "part") << "pieces of " << piece;
    EXPECT_EQ(splitter.lines(), 4u);
  }
}

TEST(LineSplitter, StopsAtTheFirstRefusedLineAndAtALineOverItsLimit) {
  LineSplitter refusing;
  std::vector<std::string> seen;
  auto refused = refusing.take("a\nb\nc\n", [&](std::string_view line, std::uint64_t n) -> vesk_tui_core::Status {
    seen.emplace_back(line);
    if (n == 2) return vesk_tui_core::fail("no " + std::string(line));
    return {};
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "no b");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

  LineSplitter limited(4);
  auto ok = [](std::string_view, std::uint64_t) { return vesk_tui_core::Status(); };
  EXPECT_TRUE(limited.take("12345678\n1234", ok)) << "a complete line is not held back, so not limited";
  auto over = limited.take("5", ok);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().chain(), "line 2 is longer than any journal record");
}

// Where each line begins, read from taken() while it is handed out or skipped, whatever the
// pieces; a refused line is not counted, so a reader that stops there resumes at its start.
TEST(LineSplitter, TakenSaysWhereEachLineBeginsAndEndsBeforeARefusedOne) {
  const std::string bytes = "ab\n1234567\n\ncd\nstop\nx\npart";
  for (std::size_t piece = 1; piece <= bytes.size(); ++piece) {
    LineSplitter splitter(4, LineSplitter::LongLines::Skip);
    std::vector<std::uint64_t> starts;
    vesk_tui_core::Status taken;
    for (std::size_t at = 0; at < bytes.size() && taken; at += piece) {
      taken = splitter.take(
          std::string_view(bytes).substr(at, piece),
          [&](std::string_view line, std::uint64_t) -> vesk_tui_core::Status {
            starts.push_back(splitter.taken());
            if (line == "stop") return vesk_tui_core::fail("refused");
            return {};
          },
          [&](std::uint64_t) { starts.push_back(splitter.taken()); });
    }
    EXPECT_FALSE(taken) << "pieces of " << piece;
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 3, 11, 12, 15})) << "pieces of " << piece;
    EXPECT_EQ(splitter.taken(), 15u) << "pieces of " << piece;
    EXPECT_EQ(splitter.lines(), 4u) << "pieces of " << piece;
  }
}

// A reader's splitter: whatever the pieces, a line over the limit is skipped, never kept whole,
// and the lines around it come out with their numbers in the file.
TEST(LineSplitter, ASkippingSplitterDropsEachLongLineAndKeepsNoMoreThanItsLimit) {
  const std::string bytes = "1234\n123456\nab\n1234567890123\n\nxyz\n12345";
  for (std::size_t piece = 1; piece <= bytes.size(); ++piece) {
    LineSplitter splitter(4, LineSplitter::LongLines::Skip);
    Split seen;
    std::vector<std::uint64_t> skipped;
    std::size_t most_held = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      auto taken = splitter.take(
          std::string_view(bytes).substr(at, piece),
          [&](std::string_view line, std::uint64_t n) {
            seen.lines.emplace_back(line);
            seen.numbers.push_back(n);
            return vesk_tui_core::Status();
          },
          [&](std::uint64_t n) { skipped.push_back(n); });
      ASSERT_TRUE(taken) << piece;
      most_held = std::max(most_held, splitter.partial().size());
    }
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"1234", "ab", "", "xyz"})) << "pieces of " << piece;
    EXPECT_EQ(seen.numbers, (std::vector<std::uint64_t>{1, 3, 5, 6})) << "pieces of " << piece;
    EXPECT_EQ(skipped, (std::vector<std::uint64_t>{2, 4})) << "pieces of " << piece;
    EXPECT_LE(most_held, 4u) << "pieces of " << piece;
    EXPECT_EQ(splitter.lines(), 6u);
  }
}

}  // namespace
}  // namespace vesk_tui_server
