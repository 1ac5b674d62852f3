// vesk-tui-journal show: the journal as a table, one line per event.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>

#include "tui/journal/subcommands.h"
#include "tui/journal/terminal.h"
#include "tui/journal/view/event_rows.h"
#include "tui/journal/view/event_table.h"
#include "tui/journal/view/json_escape.h"
#include "tui/journal/view/record_stream.h"

namespace vesk_tui_journal {

const char* const SHOW_USAGE =
    "usage: vesk-tui-journal show [--journal FILE] [--from URL] [--agent A] [--kind K] [--session S]\n"
    "                             [--tree T] [--tool NAME] [--since TIME] [--until TIME] [--limit N]\n"
    "                             [--json] [--follow]\n"
    "Prints the journal, one line per event: the time it was recorded (UTC), its sequence, the agent\n"
    "source and its own name for the event, the kind, the session, the sub-agent the event belongs\n"
    "to (AGENT: its name or short id; empty for the main agent), the tool and the working directory.\n"
    "  --journal FILE  the journal (default: $VESK_TUI_JOURNAL)\n"
    "  --from URL      the team's PostgreSQL database instead of a journal (a connection string or\n"
    "                  postgresql:// URI without a password: it comes from ~/.pgpass, PGPASSFILE\n"
    "                  or PGPASSWORD); a MACHINE column names each event's machine\n"
    "  --agent A       events of the agent A (claude-code, codex, cursor, ...; claude and\n"
    "                  claude-code are one agent)\n"
    "  --kind K        events of the kind K, or of every kind under a dotted prefix (agent.turn)\n"
    "  --session S     events that carry the session id S, or an id starting with S\n"
    "  --tree T        events of the agent tree T, or of a tree whose id starts with T\n"
    "  --tool NAME     events about the tool NAME (Bash, bash and BASH are one name)\n"
    "  --since TIME    recorded at or after TIME: 2026-12-15T09:30:00Z, 2026-12-15, or an age\n"
    "                  such as 90s, 10m, 2h, 1d\n"
    "  --until TIME    recorded at or before TIME\n"
    "  --limit N       only the last N matching events\n"
    "  --json          the matching journal lines, with the characters a terminal would act on\n"
    "                  (DEL, C1, format characters, U+2028, U+2029) as \\u escapes of the same value\n"
    "  --follow        go on printing events as they are appended, until interrupted (from a\n"
    "                  database: as it announces new rows, LISTEN)\n"
    "A filter given more than once matches any of its values. Lines without a recorded time\n"
    "(written by older servers) never match --since or --until. Sessions show as the shortest\n"
    "beginning (8 characters or more) that no other session in the journal shares; a --session or\n"
    "--tree beginning that several ids share is an error naming them.\n";

namespace {

constexpr OptionSpec SHOW_OPTIONS[] = {
    {"--journal", true}, {"--agent", true}, {"--kind", true},  {"--session", true}, {"--tree", true},
    {"--since", true},   {"--until", true}, {"--limit", true}, {"--json", false},   {"--follow", false},
    {"--tool", true},    {"--from", true},
};

// The last --limit, when given.
vesk_tui_core::Result<std::optional<std::size_t>> record_limit(const ParsedOptions& options) {
  const std::string* text = options.last("--limit");
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text->c_str(), &end, 10);
  if (text->empty() || *end != '\0' || (*text)[0] == '-')
    return vesk_tui_core::fail("--limit needs a whole number, not \"" + *text + "\"");
  return static_cast<std::size_t>(n);
}

// Rows of a table printed as they are read hold this many back to size the columns by: about a
// screenful and more. A wider cell in a later row widens its own line only.
constexpr std::size_t ROWS_SIZING_COLUMNS = 256;

void print_row(const EventRow& row, const EventTable& table, bool as_json) {
  const std::string text = (as_json ? escape_json_unprintable(row.line.text) : table.row(row.line, row.agent)) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Prints the rows as JSON lines, or as the table under its header.
void print_rows(const std::deque<EventRow>& rows, EventTable& table, bool as_json) {
  if (!as_json) {
    for (const EventRow& row : rows) table.fit(row.line, row.agent);
    const std::string header = table.header() + "\n";
    std::fputs(header.c_str(), stdout);
  }
  for (const EventRow& row : rows) print_row(row, table, as_json);
  std::fflush(stdout);
}

// Prints rows as they come: the first ROWS_SIZING_COLUMNS of a table are held until the columns
// are sized by them, JSON lines not at all.
class StreamedRows {
 public:
  StreamedRows(EventTable& table, bool as_json) : table_(table), as_json_(as_json) {}

  void add(EventRow&& row) {
    if (held_back_ && held_.size() < ROWS_SIZING_COLUMNS) {
      held_.push_back(std::move(row));
      return;
    }
    flush_held();
    print_row(row, table_, as_json_);
  }
  // Prints what is held, the header first: before the first row that is not held, and at the end.
  void flush_held() {
    if (!held_back_) return;
    held_back_ = false;
    print_rows(held_, table_, as_json_);
    held_.clear();
  }

 private:
  EventTable& table_;
  bool as_json_;
  bool held_back_ = true;
  std::deque<EventRow> held_;
};

CommandResult<int> show(const Args& args, Environment& env) {
  const auto options = command_options(args, SHOW_OPTIONS, "show", SHOW_USAGE);
  if (!options) return tl::unexpected(options.error());
  const auto limit = record_limit(*options);
  if (!limit) return usage_error("show", limit.error().chain(), nullptr);
  auto opened = open_record_stream(*options, "show", env, EarlierRecords::SkippedBeforeSince);
  if (!opened) return tl::unexpected(opened.error());
  RecordStream& stream = **opened;
  const bool as_json = options->has("--json");
  const bool follow = options->has("--follow");
  const RecordFilter& filter = stream.filter();

  EventRows rows(filter, *limit, as_json ? RowsFor::Json : RowsFor::Table);
  // Without --limit every record may be a row: they are printed as they are read, once a first
  // pass has read the ids their short forms must differ from and --session and --tree must name.
  // With it the last N rows are held, as few as asked for.
  bool streamed = !*limit;
  if (streamed && (!as_json || !filter.sessions.empty() || !filter.trees.empty())) {
    auto ahead = stream.read_matching_ahead(std::nullopt, [&](JournalLine&& line) { rows.note_ids(line); });
    if (!ahead) return failed(ahead.error().chain());
    streamed = *ahead;
  }
  auto table_for_rows = [&]() -> CommandResult<EventTable> {
    if (auto unambiguous = rows.ids().check_prefixes(filter); !unambiguous)
      return usage_error("show", unambiguous.error().chain(), nullptr);
    const auto home = env.variable("HOME");
    EventTable table(palette(!as_json && use_colour(stdout, env)), home ? home->c_str() : nullptr);
    if (names_machines(stream.machine_names(follow), rows.from_several_machines())) table.show_machine();
    return table;
  };

  std::optional<EventTable> table;
  if (streamed) {
    auto made = table_for_rows();
    if (!made) return tl::unexpected(made.error());
    table.emplace(std::move(*made));
    table->shorten_against(&rows.ids().sessions);
    StreamedRows printer(*table, as_json);
    auto read = stream.read_matching(std::nullopt, [&](JournalLine&& line) {
      if (auto row = rows.take(std::move(line))) printer.add(std::move(*row));
    });
    printer.flush_held();
    std::fflush(stdout);
    if (!read) return failed(read.error().chain());
  } else {
    auto read = stream.read_matching(*limit, [&](JournalLine&& line) { rows.keep(std::move(line)); });
    if (!read) return failed(read.error().chain());
    auto made = table_for_rows();
    if (!made) return tl::unexpected(made.error());
    table.emplace(std::move(*made));
    table->shorten_against(&rows.ids().sessions);
    print_rows(rows.kept(), *table, as_json);
  }
  if (!follow) return EXIT_OK;
  auto print_new = [&](JournalLine&& line) {
    if (auto row = rows.take(std::move(line))) print_row(*row, *table, as_json);
  };
  return tl::unexpected(stream.follow(env, print_new, {}, [] { std::fflush(stdout); }));
}

}  // namespace

int run_show(const Args& args, Environment& env) { return finish(show(args, env)); }

}  // namespace vesk_tui_journal
