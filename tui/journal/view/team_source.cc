#include "tui/journal/view/team_source.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "tui/journal/agent_names.h"
#include "tui/journal/view/agent_tree.h"
#include "tui/journal/view/journal_view.h"
#include "tui/team/team_schema.h"

namespace vesk_tui_journal {

using vesk_team::PgParams;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

namespace {

// The columns every read selects, and the order the views read records in: as recorded, a
// machine's records in their sequence. Its time first, so that the recorded_at index serves
// --since and --limit (read backwards).
// A line past the table's bound (a row written before it) comes as NULL with its size, so that one
// row never costs its size in memory.
const std::string LINE_OR_NULL = "CASE WHEN octet_length(line) <= " + std::to_string(vesk_team::TEAM_MAX_LINE_BYTES) +
                                 " THEN line END, octet_length(line)";
const std::string SELECTED = "SELECT id, origin, " + LINE_OR_NULL + " FROM vesk_journal.records";
constexpr std::string_view IN_ORDER = " ORDER BY recorded_at, origin, sequence";
constexpr std::string_view NEWEST_FIRST = " ORDER BY recorded_at DESC, origin DESC, sequence DESC";

// How far below the newest id a first read leaves room for rows committed late.
constexpr std::int64_t FIRST_READ_LATE_IDS = 10'000;

// ASCII letters folded as the local --tool filter folds them, whatever the database's collation.
constexpr std::string_view FOLD_ASCII = "'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'";

// The conditions of a statement. Every value from the command line becomes a bound parameter;
// the statement's text holds only placeholders ($1, $2, ...).
class Conditions {
 public:
  explicit Conditions(PgParams& params) : params_(params) {}

  std::string param(std::string value) {
    params_.push_back(std::move(value));
    return "$" + std::to_string(params_.size());
  }
  void add(std::string condition) { conditions_.push_back(std::move(condition)); }
  // One condition holding when any of `values` holds `each` (given a value's placeholder).
  template <typename Values, typename Each>
  void add_any(const Values& values, Each each) {
    if (values.empty()) return;
    std::string any;
    for (const auto& value : values) {
      any += any.empty() ? "(" : " OR ";
      any += each(param(std::string(value)));
    }
    add(any + ")");
  }
  // " WHERE a AND b", or nothing.
  std::string where() const {
    std::string text;
    for (const std::string& c : conditions_) text += (text.empty() ? " WHERE " : " AND ") + c;
    return text;
  }

 private:
  PgParams& params_;
  std::vector<std::string> conditions_;
};

// Joins texts (GCC 12 warns, wrongly, of overlapping copies in long chains of string +).
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

std::string starts_with(std::string_view column, const std::string& placeholder) {
  return "starts_with(" + std::string(column) + ", " + placeholder + "::text)";
}

std::string at_or_after(const std::string& placeholder) {
  return "recorded_at >= 'epoch'::timestamptz + " + placeholder + "::bigint * interval '1 millisecond'";
}

void add_agents(Conditions& where, const RecordFilter& filter) {
  std::vector<std::string> sources;
  for (const std::string& agent : filter.agents)
    for (std::string_view source : agent_sources(agent))
      if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.emplace_back(source);
  where.add_any(sources, [](const std::string& p) { return "agent = " + p + "::text"; });
}

void add_trees(Conditions& where, const RecordFilter& filter) {
  where.add_any(filter.trees, [](const std::string& p) { return starts_with("agent_tree_id", p); });
}

void add_sessions(Conditions& where, const RecordFilter& filter) {
  where.add_any(filter.sessions, [](const std::string& p) {
    return concat({"(", starts_with("agent_session_id", p), " OR ", starts_with("root_agent_session_id", p), " OR ",
                   starts_with("parent_agent_session_id", p), ")"});
  });
}

// Every member of `filter`, as record_matches reads it.
void add_record_filter(Conditions& where, const RecordFilter& filter) {
  add_agents(where, filter);
  // The kind itself, or under it at a dot; a pattern ending with a dot is a prefix as it is.
  where.add_any(filter.kinds, [](const std::string& p) {
    return concat({"(kind = ", p, "::text OR starts_with(kind, ", p, "::text || '.') OR (right(", p,
                   "::text, 1) = '.' AND starts_with(kind, ", p, "::text)))"});
  });
  add_sessions(where, filter);
  add_trees(where, filter);
  where.add_any(filter.tools, [](const std::string& p) {
    return concat({"translate(tool_name, ", FOLD_ASCII, ") = translate(", p, "::text, ", FOLD_ASCII, ")"});
  });
  if (filter.since_ms) where.add(at_or_after(where.param(std::to_string(*filter.since_ms))));
  if (filter.until_ms)
    where.add("recorded_at <= 'epoch'::timestamptz + " + where.param(std::to_string(*filter.until_ms)) +
              "::bigint * interval '1 millisecond'");
}

// The ids as a parameter for "= ANY($n::bigint[])".
std::string id_array(const std::set<std::int64_t>& ids) {
  std::string text = "{";
  for (std::int64_t id : ids) {
    if (text.size() > 1) text += ',';
    text += std::to_string(id);
  }
  text += '}';
  return text;
}

Result<std::int64_t> whole_number(std::string_view text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return fail("not a whole number: " + std::string(text));
  return n;
}

}  // namespace

CommandResult<TeamSource> TeamSource::open(const std::string& url, std::string_view command) {
  if (auto checked = vesk_team::check_team_url(url); !checked)
    return usage_error(command, "--from: " + checked.error().chain(), nullptr);
  const std::string name = vesk_team::describe_team_url(url);
  auto db = vesk_team::PgConnection::connect(url, "vesk-tui-journal");
  if (!db) return failed("team database " + name + ": " + db.error().chain());
  if (auto known = vesk_team::check_team_schema(*db); !known)
    return failed("team database " + name + ": " + known.error().chain());
  // A reader changes nothing, whatever the role may do.
  if (auto read_only = db->exec("SET default_transaction_read_only = on"); !read_only)
    return failed("team database " + name + ": " + read_only.error().chain());
  return TeamSource(std::move(*db), url, name);
}

Status TeamSource::reconnect() {
  if (db_.ok()) return {};
  auto db = vesk_team::PgConnection::connect(url_, "vesk-tui-journal");
  if (!db) return fail("team database " + name_ + ": " + db.error().chain());
  if (auto read_only = db->exec("SET default_transaction_read_only = on"); !read_only)
    return fail("team database " + name_ + ": " + read_only.error().chain());
  db_ = std::move(*db);
  if (listening_) return listen();
  return {};
}

Status TeamSource::listen() {
  auto listened = db_.exec("LISTEN " + std::string(vesk_team::TEAM_CHANNEL));
  if (!listened) return fail("team database " + name_ + ": " + listened.error().chain());
  listening_ = true;
  return {};
}

bool TeamSource::wait_for_rows(std::chrono::milliseconds timeout) {
  auto came = db_.wait_for_notification(timeout);
  return came && *came;
}

Result<std::int64_t> TeamSource::newest_id() {
  Result<std::int64_t> newest = fail("no answer");
  auto read = db_.each_row("SELECT vesk_journal.newest_id()", {}, deadline_, [&](const vesk_team::PgResult& row) {
    newest = whole_number(row.value(0, 0));
    return Status();
  });
  if (!read) return fail(read.error());
  return newest;
}

Status TeamSource::rows(const std::string& sql, const PgParams& params,
                        const std::function<void(std::int64_t id, JournalLine&&)>& on_row) {
  auto read = db_.each_row(sql, params, deadline_, [&](const vesk_team::PgResult& row) -> Status {
    auto id = whole_number(row.value(0, 0));
    if (!id) return fail(id.error());
    if (row.is_null(0, 2)) {
      note_("team database " + name_ + " row " + std::to_string(*id) + ": its line of " +
            std::string(row.value(0, 3)) + " bytes is longer than the " + std::to_string(vesk_team::TEAM_MAX_LINE_BYTES) +
            " a journal line may have; skipped");
      return {};
    }
    auto line = read_journal_line(row.value(0, 2), 0);
    if (!line) {
      note_("team database " + name_ + " row " + std::to_string(*id) + ": " + line.error().chain() + "; skipped");
      return {};
    }
    line->origin = row.value(0, 1);
    on_row(*id, std::move(*line));
    return {};
  });
  if (!read) return fail("team database " + name_ + ": " + read.error().chain());
  return {};
}

Status TeamSource::read_first(const std::string& sql, const PgParams& params, const LineSink& on_record) {
  // Following starts below the newest ids, so that a writer's batch still uncommitted now (whose
  // ids are lower than rows already there) is found later; the rows there now are not new.
  if (!following_) {
    auto recent = db_.exec("SELECT id FROM vesk_journal.records WHERE id > vesk_journal.newest_id() - $1::bigint "
                           "AND id <= vesk_journal.newest_id()",
                           {std::to_string(FIRST_READ_LATE_IDS)});
    if (!recent) return fail("team database " + name_ + ": " + recent.error().chain());
    std::int64_t newest = 0;
    for (int r = 0; r < recent->rows(); ++r) {
      auto id = whole_number(recent->value(r, 0));
      if (!id) return fail("team database " + name_ + ": " + id.error().chain());
      handed_.insert(*id);
      newest = std::max(newest, *id);
    }
    floor_ = std::max<std::int64_t>(0, newest - FIRST_READ_LATE_IDS);
    following_ = true;
  }
  return rows(sql, params, [&](std::int64_t id, JournalLine&& line) {
    if (id > floor_) handed_.insert(id);
    if (!line.field("agent_tree_id").empty()) trees_.insert(tree_key(line));
    on_record(std::move(line));
  });
}

Status TeamSource::read_matching(const RecordFilter& filter, std::optional<std::size_t> limit,
                                 const LineSink& on_record) {
  PgParams params;
  Conditions where(params);
  add_record_filter(where, filter);
  std::string sql = SELECTED + where.where();
  if (limit) {
    const std::string count = where.param(std::to_string(*limit));
    sql = "SELECT id, origin, " + LINE_OR_NULL +
          " FROM (SELECT id, origin, line, recorded_at, sequence FROM vesk_journal.records" +
          where.where() + std::string(NEWEST_FIRST) + " LIMIT " + count + "::bigint) AS last" + std::string(IN_ORDER);
  } else {
    sql += IN_ORDER;
  }
  return read_first(sql, params, on_record);
}

Status TeamSource::read_trees(const RecordFilter& filter, const LineSink& on_record) {
  PgParams params;
  Conditions where(params);
  add_agents(where, filter);
  add_trees(where, filter);
  const bool by_tree = !filter.agents.empty() || !filter.trees.empty() || !filter.sessions.empty() || filter.since_ms;
  if (by_tree) where.add("agent_tree_id IS NOT NULL");
  // A tree that carries the session, or had a record since, is read whole: its earlier records
  // too. The trees' ids as an array first, so that the tree index finds their records rather than
  // a pass over the table; then the machine and id together.
  auto whole_trees_where = [&](const std::function<void(Conditions&)>& add_inner) {
    Conditions inner(params);
    add_inner(inner);
    const std::string chosen = " FROM vesk_journal.records" + inner.where() + ")";
    where.add("agent_tree_id = ANY(ARRAY(SELECT DISTINCT agent_tree_id" + chosen + ")");
    where.add("(origin, agent_tree_id) IN (SELECT origin, agent_tree_id" + chosen);
  };
  if (!filter.sessions.empty()) whole_trees_where([&](Conditions& inner) { add_sessions(inner, filter); });
  if (filter.since_ms)
    whole_trees_where([&](Conditions& inner) { inner.add(at_or_after(inner.param(std::to_string(*filter.since_ms)))); });
  return read_first(SELECTED + where.where() + std::string(IN_ORDER), params, on_record);
}

Status TeamSource::read_new(const RecordFilter& filter, bool whole_trees, std::int64_t now_ms,
                            const LineSink& on_record) {
  if (auto connected = reconnect(); !connected) return connected;
  deadline_ = TEAM_FOLLOW_DEADLINE;
  auto newest = newest_id();
  if (!newest) return fail("team database " + name_ + ": " + newest.error().chain());
  marks_.emplace_back(now_ms, *newest);
  while (!marks_.empty() && marks_.front().first <= now_ms - TEAM_LATE_COMMIT.count()) {
    floor_ = std::max(floor_, marks_.front().second);
    marks_.pop_front();
  }
  handed_.erase(handed_.begin(), handed_.upper_bound(floor_));

  PgParams params;
  Conditions where(params);
  where.add("id > " + where.param(std::to_string(floor_)) + "::bigint");
  where.add("id <> ALL(" + where.param(id_array(handed_)) + "::bigint[])");
  if (whole_trees) {
    add_agents(where, filter);
    add_trees(where, filter);
  } else {
    add_record_filter(where, filter);
  }
  std::vector<std::pair<std::int64_t, JournalLine>> batch;
  auto read = rows(SELECTED + where.where() + " ORDER BY id", params,
                   [&](std::int64_t id, JournalLine&& line) { batch.emplace_back(id, std::move(line)); });
  if (!read) return read;

  std::set<std::int64_t> batch_ids;
  for (const auto& [id, line] : batch) batch_ids.insert(id);
  for (auto& [id, line] : batch) {
    handed_.insert(id);
    const std::string_view tree = line.field("agent_tree_id");
    if (!tree.empty() && trees_.insert(tree_key(line)).second && whole_trees) {
      // A tree seen for the first time: what it recorded before comes first.
      PgParams earlier_params{line.origin, std::string(tree), id_array(batch_ids)};
      auto earlier = rows(SELECTED +
                              " WHERE origin = $1::text AND agent_tree_id = $2::text AND id <> ALL($3::bigint[])" +
                              std::string(IN_ORDER),
                          earlier_params, [&](std::int64_t earlier_id, JournalLine&& earlier_line) {
                            if (earlier_id > floor_) handed_.insert(earlier_id);
                            on_record(std::move(earlier_line));
                          });
      if (!earlier) return earlier;
    }
    on_record(std::move(line));
  }
  return {};
}

CommandResult<TeamView> open_team_view(const ParsedOptions& options, std::string_view command, const Environment& env) {
  if (options.has("--journal")) return usage_error(command, "--from and --journal name two sources: give one", nullptr);
  auto filter = record_filter(options, env.now_ms());
  if (!filter) return usage_error(command, filter.error().chain(), nullptr);
  auto source = TeamSource::open(*options.last("--from"), command);
  if (!source) return tl::unexpected(source.error());
  return TeamView{std::move(*filter), std::move(*source)};
}

CommandError follow_team(TeamSource& source, const RecordFilter& filter, bool whole_trees, Environment& env,
                         const NoteSink& note, const LineSink& on_record, const std::function<void()>& after_read) {
  bool unreachable = false;
  // Without LISTEN (a pooler that drops it, say) every poll is a plain one.
  const bool listening = static_cast<bool>(source.listen());
  for (;;) {
    if (listening && !unreachable) {
      source.wait_for_rows(TEAM_SLOW_POLL);
    } else {
      env.sleep(TEAM_POLL_INTERVAL);
    }
    auto more = source.read_new(filter, whole_trees, env.now_ms(), on_record);
    if (!more && !source.lost()) return failed(more.error().chain()).value();
    if (!more) {
      // A database restarted or a network gone for a while is no reason to stop following.
      if (!unreachable) note(more.error().chain() + "; asking again every second");
      unreachable = true;
      continue;
    }
    if (unreachable) note("team database " + source.name() + " answers again");
    unreachable = false;
    after_read();
  }
}

}  // namespace vesk_tui_journal
