#include "tui/journal/agents.h"

#include <gtest/gtest.h>

#include "tui/journal/agent_names.h"

namespace vesk_tui_journal {
namespace {

// The views name an agent by the first row that owns a source: a source two rows claim would give
// one agent's records to the other, and a name that is another row's source would show them
// under the wrong name.
TEST(Agents, EverySourceAndNameLeadsBackToItsOneRow) {
  for (const AgentWiring& row : wired_agents()) {
    EXPECT_EQ(find_wired_agent(row.agent), &row) << row.agent << " is named twice";
    EXPECT_EQ(agent_name(row.agent), row.agent) << row.agent;
    for (std::string_view source : {row.source, row.former_source}) {
      if (source.empty()) continue;
      int owners = 0;
      for (const AgentWiring& other : wired_agents()) owners += own_source(other, source) ? 1 : 0;
      EXPECT_EQ(owners, 1) << source;
      EXPECT_EQ(agent_name(source), row.agent) << source;
      EXPECT_TRUE(same_agent(source, row.agent)) << source;
    }
  }
}

}  // namespace
}  // namespace vesk_tui_journal
