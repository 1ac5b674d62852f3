#include "tui/journal/server_probe.h"

#include <gtest/gtest.h>

#include "tui/server/request.h"

namespace vesk_tui_journal {
namespace {

TEST(ProbeRequest, IsAnEnvelopeTheServerRefusesForItsOperationSoNothingIsRecorded) {
  const std::string line = probe_request_line();
  EXPECT_EQ(line,
            R"({"id":"request_doctor","operation":"vesk.doctor.probe","params":{},)"
            R"("protocol":"vesk.protocol/2","type":"request"})"
            "\n");
  const auto checked = vesk_tui_server::check_append_request(line);
  EXPECT_EQ(checked.id, "request_doctor") << "answered under its own id";
  ASSERT_FALSE(checked.request);
  EXPECT_EQ(checked.request.error().message(),
            "invalid request: operation: this server serves only \"session.journal.append\"");
}

}  // namespace
}  // namespace vesk_tui_journal
