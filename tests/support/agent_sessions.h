#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"

// The fixture sessions the whole-program tests record through the built hook: one session of each
// of claude-code, codex and cursor, each starting a sub-agent.
namespace vesk_test {

// One callback: the agent source the hook is run with, the agent's event, and its payload's file
// under the fixtures' agents folder.
struct SessionStep {
  const char* agent;
  const char* event;
  const char* payload;
};

// The callbacks of the sessions of `agents`, in the order they fire, agent after agent in the
// order claude-code, codex, cursor.
std::vector<SessionStep> agent_sessions(std::initializer_list<std::string_view> agents);

// Runs the hook for `step` with its payload, as the agent does, against `socket`.
Finished run_session_step(const SessionStep& step, const std::string& socket,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace vesk_test
