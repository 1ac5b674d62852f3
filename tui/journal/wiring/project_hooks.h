#pragma once

#include <string>
#include <vector>

#include "tui/journal/agents.h"
#include "tui/journal/wiring/hook_command.h"

// The hooks a project brings along (Copilot CLI's .github/hooks/): a cloned repository may hold
// commands of its own there, which the agent runs as soon as the user trusts the folder.
namespace vesk_tui_journal {

// A hook command in a project's hooks folder that is not one wire writes.
struct ForeignCommand {
  std::string file;     // the file's name in the folder
  std::string event;    // the event it runs for; "" for a file that does not read as hooks
  std::string command;  // the command text, or what is wrong with the file
};

// Every command in the JSON files of `folder` (in name order; events and handlers in file order)
// other than exactly the one wire writes for the agent under `options` (the program --hook names,
// else vesk-tui-hook by name): another program, another agent's source, shell around it, or a
// command for another shell (powershell). A file that is not a regular file of at most
// MAX_CONFIG_BYTES, or not JSON, is listed too, since what it runs cannot be told. A folder
// that does not exist holds none.
std::vector<ForeignCommand> foreign_project_commands(const std::string& folder, const AgentWiring& agent,
                                                     const WireOptions& options);

}  // namespace vesk_tui_journal
