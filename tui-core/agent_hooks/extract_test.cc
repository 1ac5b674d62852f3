/*
 * Checks extraction from three sides: which alias supplies a field, where long values are cut, and
 * what remains once redaction has run. The first and last tests compare the whole result as
 * compact JSON, so a surplus field fails as surely as a missing one. The middle test builds its
 * payload by hand and looks at the single value. The result is built in the arena of the payload's
 * document, so that document has to stay alive until the comparison is done.
 */
#include "tui-core/agent_hooks/extract.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/json_literal.h"
#include "tui-core/agent_hooks/redact.h"
#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"

namespace vesk_tui_core::agent_hooks {
namespace {

using vesk_test::json;

// The rows contrast the two stopping rules. With session_id 123 and sessionId x the result is x,
// but with agentDepth null and depth 1 the result is empty. Payloads that are not objects must
// give an empty object and no error.
TEST(ExtractAgentHookFields, ReadsAliasPathsInOrder) {
  static const struct {
    std::string_view payload;
    // Written with the keys in alphabetical order, because the text is compared as a whole; cwd
    // follows agent_type even though extraction looks for cwd first.
    std::string_view expected;
    std::string_view note;
  } cases[] = {
      {R"({"session_id":"  abc  "})", R"({"agent_session_id":"abc"})", "trimmed"},
      {R"({"session_id":"\u00a0\u2003abc\u3000\n"})", R"({"agent_session_id":"abc"})",
       "Unicode white space trimmed"},
      {R"({"session_id":"","sessionId":"x"})", R"({"agent_session_id":"x"})", "empty string does not stop"},
      {R"({"session_id":" \t ","sessionId":"x"})", R"({"agent_session_id":"x"})",
       "white-space-only does not stop"},
      {R"({"session_id":123})", "{}", "numbers are not converted"},
      {R"({"session_id":123,"sessionId":"x"})", R"({"agent_session_id":"x"})", "a number skips to the next"},
      {R"({"conversation_id":"c","session_id":"s"})", R"({"agent_session_id":"s"})", "first alias wins"},
      {R"({"session":{"id":"inner"}})", R"({"agent_session_id":"inner"})", "nested path"},
      {R"({"session":"flat","thread_id":"t"})", R"({"agent_session_id":"t"})", "a string does not resolve deeper"},
      {R"({"event":{"properties":{"info":{"id":"deep"}}}})", R"({"agent_session_id":"deep"})", "four levels"},
      {R"({"event":{"properties":{"info":{"id":"deep"}}},"properties":{"info":{"id":"top"}}})",
       R"({"agent_session_id":"top"})", "properties/info/id comes before event/properties/info/id"},
      {R"({"tool_use_id":"tu1"})", R"({"tool_use_id":"tu1","turn_id":"tu1"})", "one alias for two fields"},
      {R"({"Session_ID":"a","SESSION_ID":"b","session-id":"c"})", "{}", "keys compared exactly"},
      {R"({"context":{"thread":{"id":"th","root_session_id":"r","parentSessionId":"p"}}})",
       R"({"agent_session_id":"th","parent_agent_session_id":"p","root_agent_session_id":"r"})",
       "context/thread paths"},
      {R"({"agent":{"id":"a1"},"child":{"agentId":"c1"},"parent":{"id":"p1"},"root":{"agent_id":"r1"}})",
       R"({"native_agent_id":"a1","native_child_agent_id":"c1","native_parent_agent_id":"p1",)"
       R"("native_root_agent_id":"r1"})",
       "agent identifiers"},
      {R"({"cwd":"/w","transcript":{"path":"/t"},"tool":{"name":"Bash"},"agentDisplayName":"Ex","agentType":"e"})",
       R"({"agent_name":"Ex","agent_type":"e","cwd":"/w","tool_name":"Bash","transcript_path":"/t"})",
       "the other string fields"},
      {R"({"depth":2})", R"({"agent_depth":2})", "depth"},
      {R"({"event":{"depth":3}})", R"({"agent_depth":3})", "nested depth"},
      {R"({"agent_depth":-1,"depth":2})", "{}", "the first resolving alias decides, even when invalid"},
      {R"({"agentDepth":1.0})", "{}", "a fraction is no depth"},
      {R"({"agentDepth":3e0})", "{}", "an exponent is no depth"},
      {R"({"agentDepth":null,"depth":1})", "{}", "null decides"},
      {R"({"agentDepth":"2"})", "{}", "a string is no depth"},
      {R"({"depth":18446744073709551615})", R"({"agent_depth":18446744073709551615})", "the largest depth"},
      {R"({"depth":18446744073709551616})", "{}", "2 to the 64 is no depth"},
      {"[1]", "{}", "array payload"},
      {R"("session_id")", "{}", "string payload"},
      {"7", "{}", "number payload"},
      {"false", "{}", "boolean payload"},
      {"null", "{}", "null payload"},
      {"{}", "{}", "empty object"},
  };
  for (const auto& c : cases) {
    // Named rather than temporary, since the call needs both its root and its arena and the result
    // keeps views of its text.
    JsonDocument payload = json(c.payload);
    EXPECT_EQ(to_compact(extract_agent_hook_fields(payload.root(), payload.arena())), c.expected) << c.note;
  }
}

// The lengths lie on both sides of the limit. After 8190 letters a three-byte character would end
// at byte 8193, so it is dropped whole and 8190 bytes remain.
TEST(ExtractAgentHookFields, CutsLongValuesOnACharacterBoundary) {
  static const struct {
    // Owns its text because the long values are put together at run time; the payload below only
    // borrows it.
    std::string value;
    std::size_t expected_bytes;
    std::string_view note;
  } cases[] = {
      {std::string(10000, 'a'), 8192, "ASCII cut at 8192"},
      {std::string(8191, 'a') + "\xC3\xA9" + "zz", 8191, "a two-byte character across the limit is dropped"},
      {std::string(8190, 'a') + "\xE2\x82\xAC", 8190, "a three-byte character across the limit"},
      {std::string(8189, 'a') + "\xF0\x9F\x98\x80", 8189, "a four-byte character across the limit"},
      {std::string(8192, 'a'), 8192, "exactly the limit"},
      {"  " + std::string(8192, 'a') + " ", 8192, "trimmed before cut"},
      {" x" + std::string(8189, 'a') + "   y", 8192, "cut after trimming may end in white space"},
  };
  for (const auto& c : cases) {
    JsonDocument payload;
    JsonArena& arena = payload.arena();
    // The object comes from the document's own arena, so the root and its members share one
    // lifetime.
    payload.root() = arena.object();
    payload.root().set(arena, "session_id", Json::borrow(c.value));
    const Json normalized = extract_agent_hook_fields(payload.root(), arena);
    const Json* found = json_member(normalized, "agent_session_id");
    // Fatal, because the following lines dereference the pointer.
    ASSERT_NE(found, nullptr) << c.note;
    ASSERT_TRUE(found->is_string()) << c.note;
    const std::string_view kept = found->str();
    // The value is not trimmed again after the cut. In the last row x, 8189 letters, three spaces
    // and y make 8194 bytes once trimmed, and the 8192 kept end in two of those spaces.
    EXPECT_EQ(kept.size(), c.expected_bytes) << c.note;
    // Only leading spaces are removed here, as the expected size settles where the text ends. Each
    // row holds a character other than a space, so the search does not return npos, for which
    // substr would throw.
    const std::string_view trimmed_start = std::string_view(c.value).substr(c.value.find_first_not_of(' '));
    // The length alone could be right for the wrong part of the text, so the bytes are compared
    // too.
    EXPECT_EQ(kept, trimmed_start.substr(0, c.expected_bytes)) << c.note;
  }
}

// Uses the order of agent_hook_journal_ingress. The keys agent_name and session_id end in
// preserved suffixes and keep their text, while message, root and tool come out as the marker. The
// depth is a string, which redaction replaces and extraction then leaves out.
TEST(ExtractAgentHookFields, SeesOnlyWhatRedactionLeft) {
  JsonDocument payload = json(
      R"({"message":"done","workspace":{"root":"/w"},"properties":{"tool":"bash"},"session_id":"s",)"
      R"("agent_name":"explorer","agentDepth":"2"})");
  // Works in place and must come first: views taken from the payload earlier would still show the
  // text as it was.
  redact_agent_fields(payload.root());
  EXPECT_EQ(to_compact(extract_agent_hook_fields(payload.root(), payload.arena())),
            R"({"agent_name":"explorer","agent_session_id":"s","cwd":"[redacted]","message":"[redacted]",)"
            R"("tool_name":"[redacted]"})");
}

}  // namespace
}  // namespace vesk_tui_core::agent_hooks
