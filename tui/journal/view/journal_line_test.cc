#include "tui/journal/view/journal_line.h"

#include <gtest/gtest.h>

namespace vesk_tui_journal {
namespace {

TEST(ReadJournalLine, TakesTheFieldsTheViewsUse) {
  const std::string text =
      R"({"event":{"kind":"agent.state.changed","manifest_version":1,"payload":{"adapter":{"id":"claude-code",)"
      R"("version":1},"format":"vesk.agent-hook.v1","native":{"cwd":"/w"},"native_event":"PreToolUse",)"
      R"("normalized":{"agent_depth":2,"agent_session_id":"abc","cwd":"/w","tool_name":"Bash"}},)"
      R"("producer_id":"vesk_agent","schema_version":1,"sensitivity":"sensitive","subjects":[]},)"
      R"("event_id":"event-12","idempotency_key":"mutation_1","recorded_at":"2026-12-15T09:30:00.123Z",)"
      R"("request_id":"request_1","sequence":"12"})";
  auto line = read_journal_line(text, 40);
  ASSERT_TRUE(line) << line.error().chain();
  EXPECT_EQ(line->line_number, 40u);
  EXPECT_EQ(line->text, text);
  EXPECT_EQ(line->sequence, 12u);
  EXPECT_EQ(line->recorded_at, "2026-12-15T09:30:00.123Z");
  EXPECT_EQ(line->recorded_at_ms, 1797327000123);
  EXPECT_EQ(line->kind, "agent.state.changed");
  EXPECT_EQ(line->agent, "claude-code");
  EXPECT_EQ(line->native_event, "PreToolUse");
  EXPECT_EQ(line->normalized.size(), 3u) << "agent_depth is a number and left out";
  EXPECT_EQ(line->field("tool_name"), "Bash");
  EXPECT_EQ(line->field("agent_session_id"), "abc");
  EXPECT_EQ(line->field("agent_tree_id"), "");
}

TEST(ReadJournalLine, TakesWhatTheAgentSaysAnEventIsAbout) {
  static const struct {
    const char* native;
    const char* notification_type;
    const char* status_type;
    const char* note;
  } cases[] = {
      {R"({"notification_type":"permission_prompt"})", "permission_prompt", "", "a notification's type"},
      {R"({"properties":{"sessionID":"ses_1","status":{"type":"busy"}}})", "", "busy", "opencode's status"},
      {R"({"properties":{"status":"busy"}})", "", "", "a status that is no object"},
      {R"({"status":{"type":"busy"}})", "", "", "a status outside the properties"},
      {R"({"notification_type":7,"properties":{"status":{"type":null}}})", "", "", "neither a string"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"event":{"kind":"k","payload":{"native":)") + c.native +
                             R"(,"native_event":"e"}},"sequence":"1"})";
    auto line = read_journal_line(text, 1);
    ASSERT_TRUE(line) << c.note << ": " << line.error().chain();
    EXPECT_EQ(line->notification_type, c.notification_type) << c.note;
    EXPECT_EQ(line->status_type, c.status_type) << c.note;
  }
}

TEST(ReadJournalLine, AcceptsOlderLinesAndOtherProducersPayloads) {
  static const struct {
    const char* text;
    const char* note;
  } cases[] = {
      {R"({"event":{"kind":"k","payload":{}},"sequence":"1"})", "no recorded_at"},
      {R"({"event":{"kind":"k","payload":"text"},"sequence":"1"})", "a payload that is no object"},
      {R"({"event":{"kind":"k"},"sequence":"1"})", "no payload"},
      {R"({"event":{"kind":"k","payload":{"adapter":7,"normalized":[1]}},"sequence":"1"})", "odd payload members"},
  };
  for (const auto& c : cases) {
    auto line = read_journal_line(c.text, 1);
    ASSERT_TRUE(line) << c.note << ": " << line.error().chain();
    EXPECT_EQ(line->kind, "k") << c.note;
    EXPECT_EQ(line->agent, "") << c.note;
    EXPECT_TRUE(line->normalized.empty()) << c.note;
    EXPECT_FALSE(line->recorded_at_ms) << c.note;
  }
}

TEST(ReadJournalLine, SaysWhatIsWrongWithALineItCannotUse) {
  static const struct {
    const char* text;
    const char* message;  // the start of the error chain
  } cases[] = {
      {"", "not JSON"},
      {R"({"event":{"kind":"k"},"sequence":"1")", "not JSON"},
      {"[1,2]", "not a journal record: not a JSON object"},
      {R"({"event":{"kind":"k"}})", "not a journal record: no sequence string"},
      {R"({"event":{"kind":"k"},"sequence":1})", "not a journal record: no sequence string"},
      {R"({"event":{"kind":"k"},"sequence":"01"})", "not a journal record: sequence \"01\" is not a decimal number"},
      {R"({"event":{"kind":"k"},"sequence":"x"})", "not a journal record: sequence \"x\" is not a decimal number"},
      {R"({"event":"k","sequence":"1"})", "not a journal record: no event object"},
      {R"({"event":{"kind":3},"sequence":"1"})", "not a journal record: the event has no kind string"},
      {R"({"event":{"kind":"k"},"recorded_at":"yesterday","sequence":"1"})",
       "not a journal record: recorded_at is not an RFC 3339 time"},
      {R"({"event":{"kind":"k"},"recorded_at":17,"sequence":"1"})",
       "not a journal record: recorded_at is not an RFC 3339 time"},
  };
  for (const auto& c : cases) {
    auto line = read_journal_line(c.text, 1);
    ASSERT_FALSE(line) << c.text;
    EXPECT_EQ(line.error().chain().rfind(c.message, 0), 0u) << c.text << ": " << line.error().chain();
  }
}

}  // namespace
}  // namespace vesk_tui_journal
