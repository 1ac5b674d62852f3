#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tui-core/error.h"
#include "tui/journal/environment.h"

// What doctor reads in the agents' own files: whether each agent runs our hook, for which events,
// under which source, whether that hook runs and the socket reaches it, and the traps each agent
// is known for. Reads only; never writes a file.
namespace vesk_tui_journal {

// The bytes of a file, nothing when it does not exist; fails when it exists and cannot be read.
using FileReader = std::function<vesk_tui_core::Result<std::optional<std::string>>(const std::string& path)>;

// How the program was installed, which decides what a fix tells the user to run.
enum class Installation { DebianPackage, SourceBuild };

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
// up here; one that cannot be read or parsed is a finding. Finds, too, that no agent runs the hook.
AgentCheckup check_agent_files(const Environment& env, const FileReader& read, Installation installation);

// The Debian package's own list of files says whether it is installed.
Installation installation_of(const Environment& env);

}  // namespace vesk_tui_journal
