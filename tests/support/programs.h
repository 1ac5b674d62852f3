#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace vesk_test {

// The programs this build made. A test target that starts one depends on its target, so that it
// is built first.
const std::string& hook_program();
const std::string& journal_program();

// Runs vesk-tui-journal with `args`, nothing on standard input, and this process's environment
// less the hook's own variables, `env` entries replacing those of the same name.
Finished run_journal(std::vector<std::string> args, const std::vector<std::string>& env = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs vesk-tui-hook as an agent runs it for `agent` and `event`, with `payload` on standard
// input and VESK_TUI_SOCKET set to `socket`.
Finished run_hook(const std::string& agent, const std::string& event, const std::string& payload,
                  const std::string& socket, std::chrono::milliseconds limit);

}  // namespace vesk_test
