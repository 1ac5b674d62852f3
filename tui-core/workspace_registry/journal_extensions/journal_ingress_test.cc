/*
 * Compares both serialisation forms with exact compact JSON text, then shows that the rvalue form
 * keeps the payload's bytes where they were. The table holds functions that make records, and the
 * loop calls each one twice, once for the const form and once for the form that consumes its
 * record. Keys are expected in alphabetical order, although the serialiser sets them in another.
 */
#include "tui-core/workspace_registry/journal_extensions/journal_ingress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "tests/support/json_literal.h"
#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"

namespace vesk_tui_core::workspace_registry::journal_extensions {
namespace {

using session_journal::JournalSensitivity;
using session_journal::JournalSubject;

// The base that the other cases alter: no optionals, no subjects, and a payload set to an empty
// object so that it prints as {}.
JournalIngress minimal() {
  JournalIngress record;
  record.producer_id = std::string("p");
  record.manifest_version = 1;
  record.kind = std::string("k");
  record.schema_version = 2;
  record.payload.root() = record.payload.arena().object();
  return record;
}

TEST(JournalIngressToJson, WritesPresentFieldsInKeyOrder) {
  // Records own their payload document and cannot be copied: each case makes its record anew.
  static const struct {
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    JournalIngress (*record)();
    std::string_view expected;
    std::string_view note;
  } cases[] = {
      {minimal, R"({"kind":"k","manifest_version":1,"payload":{},"producer_id":"p","schema_version":2,"subjects":[]})",
       "optionals absent, empty subjects still written"},
      {[] {
         auto r = minimal();
         r.occurred_at_ms = resource::WireDecimal{0};
         // Present but empty, which must differ from absent: the expected text holds
         // "causation_id":"".
         r.causation_id = std::string();
         r.correlation_id = std::string("c");
         r.sensitivity = JournalSensitivity::Public;
         r.subjects = {JournalSubject{"terminal", "term_x"}, JournalSubject{"agent_tree", "t"}};
         return r;
       },
       R"({"causation_id":"","correlation_id":"c","kind":"k","manifest_version":1,"occurred_at_ms":"0",)"
       R"("payload":{},"producer_id":"p","schema_version":2,"sensitivity":"public",)"
       R"("subjects":[{"id":"term_x","kind":"terminal"},{"id":"t","kind":"agent_tree"}]})",
       "every optional present; an empty causation id is still written; subjects keep their order"},
      {[] {
         auto r = minimal();
         // 18446744073709551615 is beyond the 2^53 up to which a double holds every integer; the
         // expected text has it as a quoted string, while the 32-bit version stays a number.
         r.occurred_at_ms = resource::WireDecimal{std::numeric_limits<std::uint64_t>::max()};
         r.manifest_version = std::numeric_limits<std::uint32_t>::max();
         r.sensitivity = JournalSensitivity::Secret;
         JsonArena& arena = r.payload.arena();
         Json payload = arena.array();
         // One string, one negative integer, one fraction and one null, to cover several value
         // kinds inside an array payload.
         for (Json element : {Json::literal("s"), Json::number(std::int64_t{-3}), Json::number(2.5), Json()}) {
           payload.push_back(arena, element);
         }
         r.payload.root() = payload;
         return r;
       },
       R"({"kind":"k","manifest_version":4294967295,"occurred_at_ms":"18446744073709551615",)"
       R"("payload":["s",-3,2.5,null],"producer_id":"p","schema_version":2,"sensitivity":"secret","subjects":[]})",
       "largest values; a payload that is not an object is written unchanged"},
      {[] {
         auto r = minimal();
         r.sensitivity = JournalSensitivity::Metadata;
         r.payload.root() = Json::literal("text");
         return r;
       },
       R"({"kind":"k","manifest_version":1,"payload":"text","producer_id":"p","schema_version":2,)"
       R"("sensitivity":"metadata","subjects":[]})",
       "metadata"},
      {[] {
         auto r = minimal();
         r.sensitivity = JournalSensitivity::Sensitive;
         return r;
       },
       R"({"kind":"k","manifest_version":1,"payload":{},"producer_id":"p","schema_version":2,)"
       R"("sensitivity":"sensitive","subjects":[]})",
       "sensitive"},
  };
  for (const auto& c : cases) {
    const JournalIngress record = c.record();
    EXPECT_EQ(to_compact(to_json(record).root()), c.expected) << c.note;
    // A second record is made because the rvalue call uses up its argument.
    JournalIngress moved = c.record();
    EXPECT_EQ(to_compact(to_json(std::move(moved)).root()), c.expected) << c.note << " (moved)";
  }
}

TEST(JournalIngressToJson, MovesThePayloadInsteadOfCopyingIt) {
  JournalIngress record = minimal();
  JsonArena& arena = record.payload.arena();
  // A long string gives the payload a block of bytes whose address can be followed through the
  // move.
  record.payload.root().set(arena, "data", arena.string(std::string(4096, 'x')));
  // Noted before the move, since the record's payload must not be read afterwards.
  const void* bytes = vesk_test::at(record.payload.root(), {"data"}).str().data();
  const JsonDocument object = to_json(std::move(record));
  // Refers into object, which therefore has to outlive the checks below.
  const Json& data = vesk_test::at(object.root(), {"payload", "data"});
  ASSERT_TRUE(data.is_string());
  // Equal text would also pass for a copy, so the addresses are compared; the cast keeps a failure
  // from printing 4096 characters.
  EXPECT_EQ(static_cast<const void*>(data.str().data()), bytes);
}

}  // namespace
}  // namespace vesk_tui_core::workspace_registry::journal_extensions
