#include "tui/journal/view/journal_view.h"

#include <tuple>
#include <utility>

#include "tui-core/text.h"
#include "tui/journal/command.h"
#include "tui/journal/default_paths.h"
#include "tui/journal/view/journal_seek.h"
#include "tui/server/journal.h"

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

Result<std::string> journal_path(const ParsedOptions& options, const Environment& env) {
  return chosen_journal_path(options.last("--journal"), env);
}

void JournalIds::add(const JournalLine& line) {
  for (std::string_view key : {"agent_session_id", "root_agent_session_id", "parent_agent_session_id"}) {
    if (keep_sessions) sessions.add(line.field(key));
    if (keep_all) all.add(line.field(key));
  }
  if (keep_trees) trees.add(line.field("agent_tree_id"));
  if (!keep_all) return;
  all.add(line.field("agent_tree_id"));
  all.add(line.field("agent_node_id"));
}

Status JournalIds::check_prefixes(const RecordFilter& filter) const {
  // Enough to show that a beginning is shared, and which ids share it.
  constexpr std::size_t NAMED = 4;
  for (const auto& [option, values, ids, what] :
       {std::tuple{"--session", &filter.sessions, &sessions, "sessions"},
        std::tuple{"--tree", &filter.trees, &trees, "trees"}}) {
    for (const std::string& value : *values) {
      const std::vector<std::string> matches = ids->starting_with(value, NAMED + 1);
      if (matches.size() < 2 || matches.front() == value) continue;
      std::string named;
      for (std::size_t i = 0; i < matches.size() && i < NAMED; ++i)
        named += (i == 0 ? "" : ", ") + vesk_tui_core::escape_unprintable(matches[i]);
      if (matches.size() > NAMED) named += ", ...";
      return fail(std::string(option) + " " + vesk_tui_core::debug_text(value) + " is the beginning of several " +
                  what + ": " + named + "; give more of it");
    }
  }
  return {};
}

Result<RecordFilter> record_filter(const ParsedOptions& options, std::int64_t now) {
  RecordFilter filter;
  filter.agents = options.all("--agent");
  filter.kinds = options.all("--kind");
  filter.sessions = options.all("--session");
  filter.trees = options.all("--tree");
  filter.tools = options.all("--tool");
  for (const auto* list : {&filter.agents, &filter.kinds, &filter.sessions, &filter.trees, &filter.tools})
    for (const std::string& value : *list)
      if (value.empty()) return fail("a filter needs a value that is not empty");
  if (const std::string* since = options.last("--since")) {
    auto at = parse_time_option(*since, now);
    if (!at) return fail(vesk_tui_core::Error("--since", at.error()));
    filter.since_ms = *at;
  }
  if (const std::string* until = options.last("--until")) {
    auto at = parse_time_option(*until, now);
    if (!at) return fail(vesk_tui_core::Error("--until", at.error()));
    filter.until_ms = *at;
  }
  return filter;
}

Status read_records(JournalTail& tail, const NoteSink& note, const std::function<void(JournalLine&&)>& on_record,
                    const std::function<void()>& on_start_over) {
  // Lines are numbered from where reading started.
  auto where = [&](std::uint64_t line_number) {
    return tail.file() + " line " + std::to_string(line_number) +
           (tail.start_offset() == 0 ? "" : " after byte " + std::to_string(tail.start_offset()));
  };
  auto on_line = [&](std::string_view text, std::uint64_t line_number) {
    auto line = read_journal_line(text, line_number);
    if (!line) {
      note(where(line_number) + ": " + line.error().chain() + "; skipped");
      return;
    }
    on_record(std::move(*line));
  };
  auto on_long_line = [&](std::uint64_t line_number) {
    note(where(line_number) + ": longer than " +
         std::to_string(vesk_tui_server::MAX_RECORD_LINE_BYTES) + " bytes, more than any journal record; skipped");
  };
  auto read = tail.read_new(on_line, on_long_line);
  if (!read || !tail.started_over()) return read;
  note(tail.path() + (tail.replaced() ? " was replaced by another file; reading that from its start"
                                      : " was cut shorter; reading it again from its start"));
  if (on_start_over) on_start_over();
  return tail.read_new(on_line, on_long_line);
}

CommandResult<JournalView> open_journal_view(const ParsedOptions& options, std::string_view command,
                                             const Environment& env, EarlierRecords earlier) {
  auto path = journal_path(options, env);
  auto filter = record_filter(options, env.now_ms());
  if (!path || !filter) return usage_error(command, (path ? filter.error() : path.error()).chain(), nullptr);
  // A table of events read once needs no file recorded wholly before --since or after --until.
  const bool table = earlier == EarlierRecords::SkippedBeforeSince;
  const std::optional<std::int64_t> since = table ? filter->since_ms : std::nullopt;
  const std::optional<std::int64_t> until = table && !options.has("--follow") ? filter->until_ms : std::nullopt;
  auto tail = JournalTail::open(*path, since, until);
  if (!tail) return failed(tail.error().chain());
  if (auto exposed = vesk_tui_server::journal_folder_exposure(*path)) print_note(*exposed);
  return JournalView{std::move(*filter), std::move(*tail), since, until};
}

Status start_view_at_end(JournalView& view, std::optional<std::size_t> limit) {
  const std::optional<std::int64_t> since = view.filter.since_ms;
  if (!since && !limit) return {};
  auto wanted = [&](std::string_view text) {
    auto line = read_journal_line(text, 0);
    return line && record_listed(view.filter, *line);
  };
  std::size_t found = 0;
  bool newest = true;
  return view.tail.start_from_end([&](int fd, const std::string& name) -> Result<std::optional<std::uint64_t>> {
    // Only the newest file is bisected: a start inside it leaves out every older one.
    std::uint64_t floor = 0;
    if (std::exchange(newest, false) && since) {
      auto at = start_of_time_open(fd, name, *since);
      if (!at) return fail(at.error());
      floor = *at;
    }
    if (!limit) return floor != 0 ? std::optional<std::uint64_t>(floor) : std::nullopt;
    std::size_t here = 0;
    auto at = start_of_last_open(fd, name, *limit - found, wanted, &here, floor);
    if (!at) return fail(at.error());
    found += here;
    if (found == *limit || floor != 0) return std::optional<std::uint64_t>(*at);
    return std::optional<std::uint64_t>();
  });
}

CommandError follow_journal(JournalTail& tail, Environment& env, const NoteSink& note,
                            const std::function<void(JournalLine&&)>& on_record,
                            const std::function<void()>& on_start_over, const std::function<void()>& after_read) {
  for (;;) {
    env.sleep(FOLLOW_INTERVAL);
    if (auto more = read_records(tail, note, on_record, on_start_over); !more) return failed(more.error().chain()).value();
    after_read();
  }
}

}  // namespace vesk_tui_journal
