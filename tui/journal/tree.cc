// vesk-tui-journal tree: the agent trees of the journal, which agent started which.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "tui/journal/view/agent_tree.h"
#include "tui/journal/subcommands.h"
#include "tui/journal/terminal.h"
#include "tui/journal/view/tree_json.h"
#include "tui/journal/view/tree_text.h"
#include "tui/journal/view/journal_view.h"
#include "tui/journal/view/team_source.h"

namespace vesk_tui_journal {

const char* const TREE_USAGE =
    "usage: vesk-tui-journal tree [--journal FILE] [--from URL] [--agent A] [--session S] [--tree T]\n"
    "                             [--since TIME] [--active] [--json] [--follow]\n"
    "Prints each agent tree of the journal: its agents indented under the agent that started them,\n"
    "each with how it was identified (quality) and how its parent was established (relation), its\n"
    "native ids, name or type, its number of events, its last kind and time, and its state: working,\n"
    "in a tool, waiting for approval or an answer, idle after a turn, finished, failed. Agents whose\n"
    "parent is not in the journal hang under the tree, marked with \"?\". A sub-agent's events that\n"
    "its agent recorded with the main session's id but the sub-agent's own id count on the\n"
    "sub-agent; a wait lasts until that agent's own next event.\n"
    "  --journal FILE  the journal (default: $VESK_TUI_JOURNAL)\n"
    "  --from URL      the team's PostgreSQL database instead of a journal (a connection string or\n"
    "                  postgresql:// URI without a password: it comes from ~/.pgpass, PGPASSFILE\n"
    "                  or PGPASSWORD); each machine's trees stay apart\n"
    "  --agent A       trees of the agent A (claude and claude-code are one agent)\n"
    "  --session S     trees that carry the session id S, or an id starting with S\n"
    "  --tree T        the tree T, or trees whose id starts with T\n"
    "  --since TIME    trees with an event recorded at or after TIME (2026-12-15T09:30:00Z,\n"
    "                  2026-12-15, or an age such as 10m, 2h)\n"
    "  --active        trees that wait for you, or have not finished and had an event in the\n"
    "                  last 30 minutes\n"
    "  --json          one JSON document per tree, one per line (its shape is in the README)\n"
    "  --follow        print again as events arrive, until interrupted (with --json, the trees\n"
    "                  that changed; from a database: asked for new rows once a second)\n";

namespace {

constexpr OptionSpec TREE_OPTIONS[] = {
    {"--journal", true}, {"--agent", true},  {"--session", true}, {"--tree", true},
    {"--json", false},   {"--follow", false}, {"--since", true},   {"--active", false},
    {"--from", true},
};

// True when `tree` had an event at or after `since_ms` (when given).
bool recent_enough(const AgentTree& tree, const std::optional<std::int64_t>& since_ms) {
  return !since_ms || (tree.last_recorded_ms && *tree.last_recorded_ms >= *since_ms);
}

CommandResult<int> tree(const Args& args, Environment& env) {
  const auto options = command_options(args, TREE_OPTIONS, "tree", TREE_USAGE);
  if (!options) return tl::unexpected(options.error());
  std::optional<TeamView> team;
  std::optional<JournalView> view;
  if (options->has("--from")) {
    auto opened = open_team_view(*options, "tree", env);
    if (!opened) return tl::unexpected(opened.error());
    team.emplace(std::move(*opened));
  } else {
    auto opened = open_journal_view(*options, "tree", env);
    if (!opened) return tl::unexpected(opened.error());
    view.emplace(std::move(*opened));
  }
  const RecordFilter& filter = team ? team->filter : view->filter;
  const std::string& source_name = team ? team->source.name() : view->tail.path();
  const bool as_json = options->has("--json");
  const Palette colours = palette(!as_json && use_colour(stdout, env));
  const bool active_only = options->has("--active");
  const bool filtered = !filter.agents.empty() || !filter.sessions.empty() || !filter.trees.empty() ||
                        filter.since_ms.has_value() || active_only;

  AgentForest forest;
  JournalIds ids;
  std::set<std::string> changed;
  bool restarted = false;
  auto add = [&](JournalLine&& line) {
    if (!line.field("agent_tree_id").empty()) changed.emplace(tree_key(line));
    ids.add(line);
    forest.add(line);
  };
  auto start_over = [&] {
    forest = AgentForest();
    ids = JournalIds();
    restarted = true;
  };
  auto print = [&](bool only_changed) {
    std::string out;
    std::size_t shown = 0;
    const std::int64_t now = env.now_ms();
    std::vector<AgentTree> listed;
    for (AgentTree& tree : forest.trees()) {
      if (!tree_matches(filter, tree) || !recent_enough(tree, filter.since_ms)) continue;
      if (active_only && !is_active(tree, now)) continue;
      listed.push_back(std::move(tree));
    }
    // Trees of more than one machine, or that may come from several, say which is theirs.
    const bool with_machine =
        team && (options->has("--follow") || std::any_of(listed.begin(), listed.end(), [&](const AgentTree& tree) {
                   return tree.origin != listed.front().origin;
                 }));
    for (const AgentTree& tree : listed) {
      ++shown;
      if (as_json) {
        if (!only_changed || changed.count(tree_key(tree.origin, tree.agent_tree_id)) != 0) out += tree_json(tree) + "\n";
      } else {
        if (shown > 1) out += '\n';
        out += tree_text(tree, colours, ids.all, with_machine);
      }
    }
    if (!as_json && shown == 0) out += "no agent trees in " + source_name + "\n";
    if (!as_json && !filtered && forest.records_outside_trees() != 0)
      out += '\n' + std::to_string(forest.records_outside_trees()) +
             " events belong to no agent tree (nothing in them anchors one)\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    changed.clear();
  };

  auto read = team ? team->source.read_trees(filter, add) : read_records(view->tail, print_note, add, start_over);
  if (!read) return failed(read.error().chain());
  if (auto unambiguous = ids.check_prefixes(filter); !unambiguous)
    return usage_error("tree", unambiguous.error().chain(), nullptr);
  print(false);
  if (!options->has("--follow")) return EXIT_OK;
  restarted = false;
  auto after_read = [&] {
    if (changed.empty() && !restarted) return;
    // A terminal shows the trees redrawn in place; a file or pipe gets them again below.
    if (!as_json) std::fputs(is_terminal(stdout) ? "\x1b[H\x1b[2J" : "\n", stdout);
    print(as_json && !restarted);
    restarted = false;
  };
  if (team) return tl::unexpected(follow_team(team->source, filter, true, env, print_note, add, after_read));
  return tl::unexpected(follow_journal(view->tail, env, print_note, add, start_over, after_read));
}

}  // namespace

int run_tree(const Args& args, Environment& env) { return finish(tree(args, env)); }

}  // namespace vesk_tui_journal
