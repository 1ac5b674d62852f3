/*
 * Tests the redaction rules in three ways. Tables of literal JSON pin what each rule does to small
 * inputs, and address comparisons show that removed values share one static marker. A sweep then
 * redacts a clone of every fixture and walks it beside the untouched original, judging each value
 * with key rules restated as regular expressions. The walk carries the parent key down and adds to
 * one set of counters, so the sweep can also show that it met enough values of each sort.
 * Redaction works in place, so a test that needs the original must clone it first.
 */
#include "tui-core/agent_hooks/redact.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <string>

#include "tests/support/files.h"
#include "tests/support/fixture_manifest.h"
#include "tests/support/json_literal.h"
#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"

namespace vesk_tui_core::agent_hooks {
namespace {

using vesk_test::json;

// The last row holds the four bytes that sit directly beside the letter ranges: "@" before "A",
// "[" after "Z", "`" before "a" and "{" after "z". An off-by-one in either range test would let
// one of them through.
TEST(FoldAsciiAlnum, KeepsAsciiLettersAndDigitsLowercased) {
  static const struct {
    std::string_view input;
    std::string_view expected;
    std::string_view note;
  } cases[] = {
      {"UserPromptSubmit", "userpromptsubmit", "camel case"},
      {"user-prompt_submit.v2", "userpromptsubmitv2", "punctuation dropped, digits kept"},
      {" Stop\t", "stop", "white space dropped"},
      {"caf\xC3\xA9-Key", "cafkey", "every byte of a non-ASCII character dropped"},
      {"--", "", "only punctuation"},
      {"", "", "empty"},
      {"AZaz09@[`{", "azaz09", "bytes beside the letter ranges are not letters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fold_ascii_alnum(c.input), c.expected) << c.note;
  }
}

// Each expected text lists its members in byte order of the key, whatever order the input has, so
// capitals come before small letters: "API-Key", "ApiKey", "api_key", "x-api-key". A new row must
// be written in that order or the text comparison fails.
TEST(RedactAgentFields, AppliesTheKeyAndStringRules) {
  static const struct {
    std::string_view input;
    std::string_view expected;
    std::string_view note;
  } cases[] = {
      {R"("hello")", R"("[redacted]")", "a top-level string"},
      {"12", "12", "a top-level number"},
      {"true", "true", "a top-level boolean"},
      {"null", "null", "top-level null"},
      {"{}", "{}", "empty object"},
      {"[]", "[]", "empty array"},
      {R"(["s",1,{"cwd":"/w","note":"x"}])", R"(["[redacted]",1,{"cwd":"/w","note":"[redacted]"}])",
       "array: string replaced, number kept, object by its own keys"},
      {R"({"api_key":7,"API-Key":{"a":"b"},"x-api-key":null,"ApiKey":[1]})",
       R"({"API-Key":"[redacted]","ApiKey":"[redacted]","api_key":"[redacted]","x-api-key":"[redacted]"})",
       "api key spellings replaced whatever the value"},
      {R"({"Authorization":{"scheme":"Bearer","token_type":"x"}})", R"({"Authorization":"[redacted]"})",
       "an object under a sensitive key becomes the marker, unlooked at"},
      {R"({"tool_input":{"command":"rm -rf /","file_path":"/a"}})", R"({"tool_input":"[redacted]"})",
       "tool input replaced whole"},
      {R"({"token_id":"t1","prompt_id":"p1","inputPath":"/x"})",
       R"({"inputPath":"[redacted]","prompt_id":"[redacted]","token_id":"[redacted]"})",
       "sensitive wins over a preserved suffix"},
      {R"({"session_id":"s","transcript_path":"/t","cwd":"/w","hook_event_name":"Stop","tool_name":"Bash",)"
       R"("subagent_type":"Explore","working_directory":"/d","status":"ok"})",
       R"({"cwd":"/w","hook_event_name":"Stop","session_id":"s","status":"ok","subagent_type":"Explore",)"
       R"("tool_name":"Bash","transcript_path":"/t","working_directory":"/d"})",
       "preserved suffixes keep their strings"},
      {R"({"message":"done","model":"m","count":3,"ok":true})",
       R"({"count":3,"message":"[redacted]","model":"[redacted]","ok":true})",
       "free text replaced, other scalars kept"},
      {R"({"path":["/a","/b"]})", R"({"path":["[redacted]","[redacted]"]})",
       "array elements are never preserved, even under a preserved key"},
      {R"({"session":{"id":"s1","title":"t"},"agent_id":{"name":"n","text":"x"}})",
       R"({"agent_id":{"name":"n","text":"[redacted]"},"session":{"id":"s1","title":"[redacted]"}})",
       "objects are judged by their own keys"},
      {R"({"--":"a","\u00e9\u00e9":"b","..":4})", R"({"--":"[redacted]","..":4,"éé":"[redacted]"})",
       "keys folding to nothing are neither sensitive nor preserved"},
      {R"({"Key":1,"KEY":"v","KEY_":true,"-key-":null,"AUTH":"a","Auth":[1]})",
       R"({"-key-":"[redacted]","AUTH":"[redacted]","Auth":"[redacted]","KEY":"[redacted]","KEY_":"[redacted]",)"
       R"("Key":"[redacted]"})",
       "exact keys key and auth, folded"},
      {R"({"monkey":1,"keys":2,"oauth":3,"monkey_name":"m"})",
       R"({"keys":2,"monkey":1,"monkey_name":"m","oauth":3})", "key and auth only match the whole folded key"},
      {R"({"paid":"p","prototype":"q","session_id_2":"r","api_key_2":5})",
       R"({"api_key_2":"[redacted]","paid":"p","prototype":"q","session_id_2":"[redacted]"})",
       "suffixes by characters; digits stay in the folded key"},
      {R"({"data":"raw text","encoding":"utf8"})", R"({"data":"[redacted]","encoding":"[redacted]"})",
       "wrapped non-JSON input"},
      {R"({"stdin":"x","pasted_text":"y","user_password":"z","cookies":"c","privateKey":"k","AccessKeyId":"a",)"
       R"("passphrase":"p","client_secret":"s","credentials":"c","passwd":"p"})",
       R"({"AccessKeyId":"[redacted]","client_secret":"[redacted]","cookies":"[redacted]","credentials":"[redacted]",)"
       R"("passphrase":"[redacted]","passwd":"[redacted]","pasted_text":"[redacted]","privateKey":"[redacted]",)"
       R"("stdin":"[redacted]","user_password":"[redacted]"})",
       "every fragment, anywhere in the key"},
      {R"({"a":{"b":{"c":["d",{"e_id":"kept","f":2.5}]}}})",
       R"({"a":{"b":{"c":["[redacted]",{"e_id":"kept","f":2.5}]}}})", "deep nesting"},
  };
  for (const auto& c : cases) {
    JsonDocument value = json(c.input);
    redact_agent_fields(value.root());
    // Comparing the whole compact text checks keys, nesting, kept scalars and markers at once, so
    // a row also fails when something beyond its note changes.
    EXPECT_EQ(to_compact(value.root()), c.expected) << c.note;
  }
}

// The flag stands in for the parent's verdict on its key, and it decides for strings alone.
TEST(RedactAgentValue, KeepsAStringOnlyWhenAsked) {
  Json kept = Json::literal("abc");
  redact_agent_value(kept, true);
  EXPECT_EQ(to_compact(kept), R"("abc")");
  Json replaced = Json::literal("abc");
  redact_agent_value(replaced, false);
  EXPECT_EQ(to_compact(replaced), R"("[redacted]")");
  // Although the flag is true, "t" is still replaced: inside an object the member's own key
  // decides, and "text" has no preserved suffix while "name" does.
  JsonDocument object = json(R"({"name":"n","text":"t"})");
  redact_agent_value(object.root(), true);
  EXPECT_EQ(to_compact(object.root()), R"({"name":"n","text":"[redacted]"})") << "the flag plays no part for objects";
}

// Redacting copies nothing into the document, however large or escaped the removed text: every
// marker is the one static text.
TEST(RedactAgentFields, ReplacedValuesBecomeTheStaticMarker) {
  // 65536 bytes of text for each removed value.
  const std::string large(1 << 16, 'x');
  // The document is built in pieces where each later piece starts with the quote that closes the
  // large string before it. In the raw literal before "escaped", the backslash and n stay two
  // characters, so the parser meets a JSON escape there and not a bare line break.
  std::string text = R"({"message":")";
  text.append(large).append(R"(","api_key":")").append(large);
  text.append(R"(","tool_input":{"command":")").append(large).append(R"("},"list":[")").append(large);
  text.append(R"("],"escaped":"a\n)").append(large).append(R"("})");
  JsonDocument payload = json(text);
  redact_agent_fields(payload.root());
  // One key for each way a member gets the marker: a plain string, a string under a sensitive key,
  // a whole object under a sensitive key, and a string that had an escape.
  static const char* const keys[] = {"message", "api_key", "tool_input", "escaped"};
  for (const char* key : keys) {
    const Json* value = json_member(payload.root(), key);
    ASSERT_NE(value, nullptr) << key;
    // For "tool_input" this also shows that the object itself was replaced, since it held a nested
    // object before the pass. It must hold before str() is read.
    ASSERT_TRUE(value->is_string()) << key;
    EXPECT_EQ(value->str(), REDACTED) << key;
    // Equal text would also pass for a copy, so the addresses are compared: the value must point
    // at the bytes of REDACTED itself.
    EXPECT_EQ(static_cast<const void*>(value->str().data()), REDACTED.data()) << key << ": the marker was copied";
  }
  const Json* list = json_member(payload.root(), "list");
  ASSERT_NE(list, nullptr);
  // "list" is not a sensitive key, so the array stays and its one element is redacted inside it.
  // The size check guards the index below.
  ASSERT_EQ(list->size(), 1u);
  ASSERT_TRUE(list->items()[0].is_string());
  EXPECT_EQ(static_cast<const void*>(list->items()[0].str().data()), REDACTED.data()) << "array element: the marker was copied";
}

TEST(RawInputReplacement, IsTheFixedObject) {
  // The object is built in this arena, so the arena has to outlive it.
  JsonArena arena;
  EXPECT_EQ(to_compact(raw_input_replacement(arena)), R"({"reason":"raw_input","redacted":true})");
}

// An oracle written apart from the code under test: the key rules as regular expressions.
std::string oracle_fold(const std::string& key) {
  std::string folded;
  // The loop variable is unsigned because std::isalnum is undefined for negative values, which a
  // plain char may give for bytes from 0x80 up. Those bytes are dropped before the call.
  for (unsigned char c : key) {
    if (c < 0x80 && std::isalnum(c)) folded += static_cast<char>(std::tolower(c));
  }
  return folded;
}

bool oracle_sensitive(const std::string& key) {
  // The anchors bind to the first alternative alone: "key" and "auth" must be the whole folded
  // key, so "monkey" and "oauth" do not match. The other fragments match anywhere, as "input" does
  // in "inputpath".
  static const std::regex sensitive(
      "^(key|auth)$|password|passwd|passphrase|secret|token|credential|authorization|cookie|privatekey|apikey|"
      "accesskey|input|prompt|stdin|paste");
  return std::regex_search(oracle_fold(key), sensitive);
}

bool oracle_preserved(const std::string& key) {
  // The anchor covers the whole group, so "paid" matches through "id", while "session_id_2" folds
  // to "sessionid2" and does not. Sensitive keys can match too, as "prompt_id" does, so callers
  // must ask oracle_sensitive first.
  static const std::regex preserved(
      "(id|cwd|directory|worktree|path|name|type|state|status|relation|source|provider|kind|role)$");
  return std::regex_search(oracle_fold(key), preserved);
}

// Running totals over all fixtures. A value under a sensitive key counts once, however much it
// contained.
struct Counts {
  int kept_strings = 0;
  int redacted_strings = 0;
  int sensitive_values = 0;
};

// Walks the payload as received beside its redacted form and checks every value against the
// oracle. `parent_key` is the key the value is the direct value of, or null for array elements.
void check_redacted(const Json& before, const Json& after, const std::string* parent_key,
                    const std::string& where, Counts& counts) {
  // This comes before the kind check because an object or number under a sensitive key turns into
  // a string, which would otherwise be reported as a changed shape.
  if (parent_key != nullptr && oracle_sensitive(*parent_key)) {
    EXPECT_TRUE(json_equal(after, Json::literal(REDACTED))) << where << ": a value under a sensitive key";
    ++counts.sensitive_values;
    return;
  }
  // A failed ASSERT leaves this call only. The callers go on with the remaining siblings, so one
  // run can report several differences.
  ASSERT_EQ(static_cast<int>(before.kind()), static_cast<int>(after.kind())) << where << ": the shape changed";
  if (before.is_string()) {
    if (parent_key != nullptr && oracle_preserved(*parent_key)) {
      EXPECT_TRUE(json_equal(after, before)) << where << ": a preserved string changed";
      ++counts.kept_strings;
    } else {
      EXPECT_TRUE(json_equal(after, Json::literal(REDACTED))) << where << ": a string survived";
      ++counts.redacted_strings;
    }
  } else if (before.is_array()) {
    ASSERT_EQ(before.size(), after.size()) << where;
    for (std::size_t i = 0; i < before.size(); ++i) {
      // Elements get no parent key, so their strings must be redacted even when the array sits
      // under a preserved key such as "path".
      check_redacted(before.items()[i], after.items()[i], nullptr, where + "/" + std::to_string(i), counts);
    }
  } else if (before.is_object()) {
    std::set<std::string> keys_before, keys_after;
    for (const JsonMember& member : before.members()) keys_before.insert(std::string(member.key()));
    for (const JsonMember& member : after.members()) keys_after.insert(std::string(member.key()));
    // Equal key sets also make the dereference of json_member below valid, since each key of the
    // original is then found in the redacted object.
    ASSERT_EQ(keys_before, keys_after) << where << ": the keys changed";
    for (const JsonMember& member : before.members()) {
      const std::string key(member.key());
      check_redacted(member.value, *json_member(after, key), &key, where + "/" + key, counts);
    }
  } else {
    EXPECT_TRUE(json_equal(before, after)) << where << ": a scalar changed";
  }
}

TEST(RedactAgentFields, EveryFixtureKeepsOnlyPreservedStringsAndIsIdempotent) {
  const auto rows = vesk_test::read_fixture_manifest(VESK_FIXTURES_DIR);
  ASSERT_GT(rows.size(), 50u) << "fixture manifest not found under " << VESK_FIXTURES_DIR;
  Counts counts;
  for (const auto& row : rows) {
    const std::string text = vesk_test::read_file(std::string(VESK_FIXTURES_DIR) + "/agents/" + row.file);
    auto parsed = read_json(text);
    ASSERT_TRUE(parsed.has_value()) << row.file;
    // Redaction overwrites its argument, and the check needs the original beside it.
    JsonDocument redacted = parsed->clone();
    redact_agent_fields(redacted.root());
    check_redacted(parsed->root(), redacted.root(), nullptr, row.file, counts);
    // The second pass runs over values that are already markers, so any change now means the rules
    // are not stable on their own output.
    const std::string once = to_compact(redacted.root());
    redact_agent_fields(redacted.root());
    EXPECT_EQ(to_compact(redacted.root()), once) << row.file << ": a second pass changed something";
  }
  // Guards against a sweep that looked at nothing.
  EXPECT_GT(counts.kept_strings, 100);
  EXPECT_GT(counts.redacted_strings, 100);
  EXPECT_GT(counts.sensitive_values, 20);
}

}  // namespace
}  // namespace vesk_tui_core::agent_hooks
