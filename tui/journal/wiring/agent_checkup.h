#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tui-core/error.h"
#include "tui/journal/environment.h"
#include "tui/journal/wiring/hook_location.h"

// What doctor reads in the agents' own files: whether each agent runs our hook, for which events,
// under which source, whether the events are the agent's, whether that hook runs and a socket
// reaches it, and the traps each agent is known for. Reads only; never writes a file.
namespace vesk_tui_journal {

// The bytes of a file, nothing when it does not exist; fails when it exists and cannot be read.
using FileReader = std::function<vesk_tui_core::Result<std::optional<std::string>>(const std::string& path)>;

struct AgentFinding {
  std::string agent;  // the agent's name in wire's table, or "" for all of them
  std::string problem;
  std::string fix;
};

struct AgentCheckup {
  std::vector<AgentFinding> findings;  // agents in wire's order, each agent's checks in order
  std::vector<std::string> good;       // "claude-code: 12 events, source claude", per wired agent
};

// Reads each of the agents' files through `read`: a file that does not exist is an agent not set
// up here; one that cannot be read or parsed is a finding. Finds, too, that no agent runs the hook,
// event keys and events in our commands the agent does not have (naming the nearest it has), and
// hooks that reach no socket. `socket` is the one the fixes name (doctor's Checkup::socket).
AgentCheckup check_agent_files(const Environment& env, const FileReader& read, Installation installation,
                               const std::string& socket);

}  // namespace vesk_tui_journal
