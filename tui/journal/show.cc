// vesk-tui-journal show: the journal as a table, one line per event.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include "tui/journal/command.h"
#include "tui/journal/event_table.h"
#include "tui/journal/terminal.h"
#include "tui/journal/view_options.h"

namespace vesk_tui_journal {

const char* const SHOW_USAGE =
    "usage: vesk-tui-journal show [--journal FILE] [--agent A] [--kind K] [--session S] [--tree T]\n"
    "                             [--since TIME] [--until TIME] [--limit N] [--json] [--follow]\n"
    "Prints the journal, one line per event: the time it was recorded (UTC), its sequence, the agent\n"
    "and its own name for the event, the kind, the session, the tool and the working directory.\n"
    "  --journal FILE  the journal (default: $VESK_TUI_JOURNAL)\n"
    "  --agent A       events of the agent source A (claude-code, codex, cursor, ...)\n"
    "  --kind K        events of the kind K, or of every kind under a dotted prefix (agent.turn)\n"
    "  --session S     events that carry the session id S, or an id starting with S\n"
    "  --tree T        events of the agent tree T, or of a tree whose id starts with T\n"
    "  --since TIME    recorded at or after TIME: 2026-12-15T09:30:00Z, 2026-12-15, or an age\n"
    "                  such as 90s, 10m, 2h, 1d\n"
    "  --until TIME    recorded at or before TIME\n"
    "  --limit N       only the last N matching events\n"
    "  --json          the matching journal lines, unchanged\n"
    "  --follow        go on printing events as they are appended, until interrupted\n"
    "A filter given more than once matches any of its values. Lines without a recorded time\n"
    "(written by older servers) never match --since or --until.\n";

namespace {

constexpr OptionSpec SHOW_OPTIONS[] = {
    {"--journal", true}, {"--agent", true}, {"--kind", true},  {"--session", true}, {"--tree", true},
    {"--since", true},   {"--until", true}, {"--limit", true}, {"--json", false},   {"--follow", false},
};

}  // namespace

int run_show(const Args& args) {
  auto options = parse_options(args, SHOW_OPTIONS);
  if (!options) {
    print_error("show: " + options.error().chain());
    std::fputs(SHOW_USAGE, stderr);
    return EXIT_USAGE;
  }
  if (options->help) {
    std::fputs(SHOW_USAGE, stdout);
    return EXIT_OK;
  }
  auto path = journal_path(*options);
  auto filter = record_filter(*options, now_ms());
  std::optional<std::size_t> limit;
  if (const std::string* text = options->last("--limit")) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text->c_str(), &end, 10);
    if (text->empty() || *end != '\0' || (*text)[0] == '-') {
      print_error("show: --limit needs a whole number, not \"" + *text + "\"");
      return EXIT_USAGE;
    }
    limit = static_cast<std::size_t>(n);
  }
  if (!path || !filter) {
    print_error("show: " + (path ? filter.error() : path.error()).chain());
    return EXIT_USAGE;
  }
  const bool as_json = options->has("--json");
  const bool follow = options->has("--follow");

  auto tail = JournalTail::open(*path);
  if (!tail) {
    print_error(tail.error().chain());
    return EXIT_FAILED;
  }
  std::deque<JournalLine> shown;
  auto read = read_records(*tail, [&](JournalLine&& line) {
    if (!record_matches(*filter, line)) return;
    shown.push_back(std::move(line));
    if (limit && shown.size() > *limit) shown.pop_front();
  });
  if (!read) {
    print_error(read.error().chain());
    return EXIT_FAILED;
  }

  EventTable table(palette(!as_json && use_colour(stdout)), std::getenv("HOME"));
  auto print = [&](const JournalLine& line) {
    const std::string text = as_json ? line.text + "\n" : table.row(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
  };
  if (!as_json) {
    for (const JournalLine& line : shown) table.fit(line);
    const std::string header = table.header() + "\n";
    std::fputs(header.c_str(), stdout);
  }
  for (const JournalLine& line : shown) print(line);
  std::fflush(stdout);
  if (!follow) return EXIT_OK;

  for (;;) {
    std::this_thread::sleep_for(FOLLOW_INTERVAL);
    auto more = read_records(*tail, [&](JournalLine&& line) {
      if (record_matches(*filter, line)) print(line);
    });
    if (!more) {
      print_error(more.error().chain());
      return EXIT_FAILED;
    }
    std::fflush(stdout);
  }
}

}  // namespace vesk_tui_journal
