// Rows of a team database as watch, notify and tree read them: any bytes, split at line feeds
// into (machine, line) pairs, are what a teammate's role could have put in the table. Each line
// is read as a journal line; those that read go into one watch, whose waits and trees must hold
// whatever the rows say, and whose summaries stay one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tui-core/check.h"
#include "tui/journal/view/agent_watch.h"
#include "tui/journal/view/journal_line.h"
#include "tui/journal/view/wait_signal.h"

using vesk_tui_journal::AgentWatch;
using vesk_tui_journal::read_journal_line;
using vesk_tui_journal::Wait;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  AgentWatch watch;
  std::size_t start = 0;
  std::string origin;
  bool want_origin = true;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view part = input.substr(start, end - start);
    start = end + 1;
    if (want_origin) {
      origin.assign(part);
      want_origin = false;
      continue;
    }
    want_origin = true;
    auto line = read_journal_line(part, 0);
    if (!line) continue;
    line->origin = origin;
    watch.add(*line);
  }
  watch.refresh();
  for (const Wait& wait : watch.new_waits()) {
    const std::string summary = vesk_tui_journal::wait_summary(wait, "/home/dev");
    VESK_CHECK(summary.find('\n') == std::string::npos, "a wait summary is one line");
  }
  return 0;
}
