#include "tui/bin/run.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/json_literal.h"

namespace vesk_tui_hook {
namespace {

using vesk_tui_core::JsonDocument;
using vesk_tui_core::to_compact;

TEST(DecodeHookPayload, FirstRuleThatAppliesDecides) {
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const struct {
    std::string input;
    std::string decoded;
    const char* note;
  } cases[] = {
      {"", "{}", "no bytes: empty object"},
      {" {\"b\":1,\"a\":[true]}\n", R"({"a":[true],"b":1})", "a JSON object"},
      {"[1,\"x\"]", R"([1,"x"])", "an array stays an array"},
      {"\"text\"", R"("text")", "a JSON string"},
      {"12", "12", "a number"},
      {"null", "null", "null"},
      {"{\"a\":1,\"a\":2}", R"({"a":2})", "last repeated member wins"},
      {"hello", R"({"data":"hello","encoding":"utf8"})", "a bare word"},
      {" {} x\n", R"({"data":" {} x\n","encoding":"utf8"})", "JSON followed by more text, whitespace kept"},
      {"\xEF\xBB\xBF{}", "{\"data\":\"\xEF\xBB\xBF{}\",\"encoding\":\"utf8\"}", "a byte-order mark makes it text"},
      {deep, "{\"data\":\"" + deep + "\",\"encoding\":\"utf8\"}", "128 levels is text"},
      {"a\xff" "b", R"({"data":"Yf9i","encoding":"base64"})", "not UTF-8: base64 of every byte"},
      {std::string("{}\0", 3), R"({"data":"{}\u0000","encoding":"utf8"})", "a NUL byte after JSON is text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact(decode_hook_payload(JsonDocument(c.input)).root()), c.decoded) << c.note;
  }
  EXPECT_TRUE(decode_hook_payload(JsonDocument(std::string(127, '[') + std::string(127, ']'))).root().is_array());
}

TEST(JournalAppendRequest, IsOneCompactLineWithMembersInByteOrder) {
  HookIdentity identity{"request_0123456789abcdef0123456789abcdef", "mutation_0123456789abcdef0123456789abcdef"};
  std::string line;
  write_journal_append_request(identity, vesk_test::json(R"({"kind":"agent.turn.completed","note":"a\nb"})"), line);
  EXPECT_EQ(line,
            R"({"id":"request_0123456789abcdef0123456789abcdef",)"
            R"("idempotency_key":"mutation_0123456789abcdef0123456789abcdef",)"
            R"("operation":"session.journal.append",)"
            R"("params":{"event":{"kind":"agent.turn.completed","note":"a\nb"},"machine":"current","session":"current"},)"
            R"("protocol":"vesk.protocol/2","type":"request"})"
            "\n");
}

}  // namespace
}  // namespace vesk_tui_hook
