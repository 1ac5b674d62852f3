#include <malloc.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "tui-core/error.h"
#include "tui-core/text.h"
#include "tui-core/platform/fd.h"
#include "tui/bin/run.h"
#include "tui/bin/system_env.h"

namespace {

using vesk_tui_core::Error;
using vesk_tui_core::Status;

using vesk_tui_core::platform::write_all;

Status parse_and_run(const std::vector<std::string_view>& arguments) {
  if (arguments.empty()) return vesk_tui_core::fail("agent source is required");
  if (arguments.size() < 2) return vesk_tui_core::fail("native event is required");
  if (arguments.size() > 2) {
    return vesk_tui_core::fail("unexpected argument " + vesk_tui_core::debug_text(arguments[2]));
  }
  if (arguments[0].empty()) return vesk_tui_core::fail("agent source cannot be empty");
  if (arguments[1].empty()) return vesk_tui_core::fail("native event cannot be empty");
  return vesk_tui_hook::run(vesk_tui_hook::Args{std::string(arguments[0]), std::string(arguments[1])},
                           vesk_tui_hook::system_host(), vesk_tui_hook::system_exchange_env());
}

}  // namespace

int main(int argc, char** argv) {
  // One malloc arena: the connector thread's few allocations would otherwise set up an arena of
  // its own (a 128 MiB reservation, its system calls and page faults) on every run.
  mallopt(M_ARENA_MAX, 1);
  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (std::string_view a : arguments) {
    if (a == "--help" || a == "-h") {
      write_all(STDOUT_FILENO, "Usage: vesk-tui-hook <agent> <native-event>\n");
      return 0;
    }
  }
  Status status = [&]() -> Status {
    // Arguments are text: the run never sees bytes that are not UTF-8.
    for (std::string_view a : arguments) {
      if (!vesk_tui_core::is_valid_utf8(a)) {
        return vesk_tui_core::fail("argument " + vesk_tui_core::debug_text(vesk_tui_core::utf8_lossy(a)) +
                                   " is not valid UTF-8");
      }
    }
    return parse_and_run(arguments);
  }();
  if (status) return 0;
  // Messages can carry the server's text: escaped, a line feed or an escape sequence in it can
  // neither break the one line agents show nor act on the terminal.
  write_all(STDERR_FILENO,
            "vesk-tui-hook: " + vesk_tui_core::escape_unprintable(status.error().chain()) + "\n");
  return 1;
}
