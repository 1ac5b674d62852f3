// vesk-tui-journal tree: the agent trees of the journal, which agent started which.
#include <cstdio>
#include <string>

#include "tui/journal/subcommands.h"
#include "tui/journal/terminal.h"
#include "tui/journal/view/record_stream.h"
#include "tui/journal/view/tree_listing.h"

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
    "                  that changed; from a database: as it announces new rows, LISTEN)\n";

namespace {

constexpr OptionSpec TREE_OPTIONS[] = {
    {"--journal", true}, {"--agent", true},  {"--session", true}, {"--tree", true},
    {"--json", false},   {"--follow", false}, {"--since", true},   {"--active", false},
    {"--from", true},
};

CommandResult<int> tree(const Args& args, Environment& env) {
  const auto options = command_options(args, TREE_OPTIONS, "tree", TREE_USAGE);
  if (!options) return tl::unexpected(options.error());
  auto opened = open_record_stream(*options, "tree", env);
  if (!opened) return tl::unexpected(opened.error());
  RecordStream& stream = **opened;
  const bool as_json = options->has("--json");
  const bool follow = options->has("--follow");
  TreeListing trees(stream.filter(), {.as_json = as_json,
                                      .active_only = options->has("--active"),
                                      .colours = palette(!as_json && use_colour(stdout, env)),
                                      // A team's tree names its machine even when there is one:
                                      // which machine is a teammate's first question.
                                      .machines = stream.machine_names(true),
                                      .source_name = stream.name()});
  auto add = [&](JournalLine&& line) { trees.add(std::move(line)); };
  auto start_over = [&] { trees.start_over(); };
  auto print = [&] {
    const std::string out = trees.listing(env.now_ms());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  };

  const GatheredTrees gathered = trees.gathered();
  auto read = stream.read_trees(add, start_over, &gathered);
  if (!read) return failed(read.error().chain());
  if (auto unambiguous = trees.ids().check_prefixes(stream.filter()); !unambiguous)
    return usage_error("tree", unambiguous.error().chain(), nullptr);
  print();
  if (!follow) return EXIT_OK;
  auto after_read = [&] {
    if (!trees.changed()) return;
    // A terminal shows the trees redrawn in place; a file or pipe gets them again below.
    if (!as_json) std::fputs(is_terminal(stdout) ? "\x1b[H\x1b[2J" : "\n", stdout);
    print();
  };
  return tl::unexpected(stream.follow(env, add, start_over, after_read));
}

}  // namespace

int run_tree(const Args& args, Environment& env) { return finish(tree(args, env)); }

}  // namespace vesk_tui_journal
