/*
 * Holds a fixed table of agent callbacks and replays them through the built hook. A test picks the
 * agents it wants with agent_sessions, then passes each returned step to run_session_step in turn,
 * which loads the step's payload and starts one hook process for it. The table's order is the
 * order of recording, so adding or moving a row shifts the sequence numbers noted beside the later
 * ones.
 */
#include "tests/support/agent_sessions.h"

#include <algorithm>

#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace vesk_test {
namespace {

// Each with the sequence it gets when all of them are recorded into a new journal.
constexpr SessionStep SESSIONS[] = {
    {"claude-code", "SessionStart", "claude-code/SessionStart.json"},              // 1
    {"claude-code", "UserPromptSubmit", "claude-code/UserPromptSubmit.json"},      // 2
    {"claude-code", "PreToolUse", "claude-code/PreToolUse.json"},                  // 3
    {"claude-code", "SubagentStart", "claude-code/SubagentStart.json"},            // 4
    {"claude-code", "PreToolUse", "claude-code/PreToolUse.inside-subagent.json"},  // 5
    {"claude-code", "SubagentStop", "claude-code/SubagentStop.json"},              // 6
    {"claude-code", "Stop", "claude-code/Stop.json"},                              // 7
    {"codex", "SessionStart", "codex/SessionStart.json"},                          // 8
    {"codex", "UserPromptSubmit", "codex/UserPromptSubmit.json"},                  // 9
    {"codex", "SubagentStart", "codex/SubagentStart.json"},                        // 10
    {"codex", "PreToolUse", "codex/PreToolUse.json"},                              // 11
    {"codex", "SubagentStop", "codex/SubagentStop.json"},                          // 12
    {"codex", "Stop", "codex/Stop.json"},                                          // 13
    {"cursor", "sessionStart", "cursor/sessionStart.json"},                        // 14
    {"cursor", "subagentStart", "cursor/subagentStart.json"},                      // 15
    {"cursor", "preToolUse", "cursor/preToolUse.json"},                            // 16
    {"cursor", "subagentStop", "cursor/subagentStop.json"},                        // 17
    {"cursor", "stop", "cursor/stop.json"},                                        // 18
};

}  // namespace

// Names that match no row add nothing, and an empty list gives an empty result.
std::vector<SessionStep> agent_sessions(std::initializer_list<std::string_view> agents) {
  std::vector<SessionStep> steps;
  // Looping over the table rather than over `agents` keeps the table's order and takes each row at
  // most once: {"cursor", "codex"} gives rows 8 to 18, codex first, at indexes 0 to 10.
  for (const SessionStep& step : SESSIONS)
    if (std::find(agents.begin(), agents.end(), step.agent) != agents.end()) steps.push_back(step);
  return steps;
}

Finished run_session_step(const SessionStep& step, const std::string& socket, std::chrono::milliseconds limit) {
  // A payload file that cannot be read comes back empty, so the hook still runs, with empty input.
  return run_hook(step.agent, step.event, read_file(std::string(VESK_FIXTURES_DIR) + "/agents/" + step.payload),
                  socket, limit);
}

}  // namespace vesk_test
