/*
 * Runs the two built programs for tests through run_process, with paths from macros the build must
 * define.
 */
#include "tests/support/programs.h"

namespace vesk_test {

const std::string& hook_program() {
  static const std::string path = VESK_HOOK_BINARY;
  return path;
}

const std::string& journal_program() {
  static const std::string path = VESK_JOURNAL_BINARY;
  return path;
}

Finished run_journal(std::vector<std::string> args, const std::vector<std::string>& env,
                     std::chrono::milliseconds limit) {
  // The program path goes in front as argv[0], so callers pass only what follows it; `args` is a
  // copy, which leaves their vector as it was.
  args.insert(args.begin(), journal_program());
  return run_process(args, "", env, limit);
}

Finished run_hook(const std::string& agent, const std::string& event, const std::string& payload,
                  const std::string& socket, std::chrono::milliseconds limit) {
  return run_process({hook_program(), agent, event}, payload, {"VESK_TUI_SOCKET=" + socket}, limit);
}

}  // namespace vesk_test
