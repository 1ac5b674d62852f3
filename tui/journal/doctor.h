#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/journal/environment.h"
#include "tui/journal/server_probe.h"

// What `vesk-tui-journal doctor` checks, apart from how it prints: the environment the hooks
// would get, the socket, the server behind it, the hook on PATH.
namespace vesk_tui_journal {

struct Finding {
  std::string problem;
  std::string fix;
  std::string agent = "";  // the agent whose file it is about, or "" for the environment
};

struct Checkup {
  std::vector<Finding> findings;  // in the order checked: the socket, the terminal id, the hook
  std::vector<std::string> good;  // what was found working, said when there is no finding
  // The socket the fixes name: $VESK_TUI_SOCKET, else the local server's default, unless the only
  // servers running listen elsewhere (then the first of those).
  std::string socket;
};

// Asks the server on `socket` whether it answers (probe_server, in the command).
using ServerProbe = std::function<ProbeResult(const std::string& socket)>;

// Checks the socket hooks reach (VESK_TUI_SOCKET, else the default socket wire writes into their
// commands: a socket, in a private directory, answered on through `probe`), VESK_TUI_TERMINAL_ID
// (well formed when set) and PATH (holds an executable vesk-tui-hook). Every fix names the real
// socket, journal and hook.
Checkup check_hooks_setup(const Environment& env, const ServerProbe& probe);

}  // namespace vesk_tui_journal
