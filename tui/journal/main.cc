// vesk-tui-journal: the companion command of vesk-tui-hook. A local journal server, and views of
// what the hooks recorded.
#include <cstdio>
#include <string>
#include <string_view>

#include "tui-core/version.h"
#include "tui/journal/subcommands.h"
#include "tui/server/options.h"

namespace {

using namespace vesk_tui_journal;

#ifdef VESK_VERSION
constexpr std::string_view VERSION = VESK_VERSION;
#else
constexpr std::string_view VERSION = "0.1.0";
#endif

struct Subcommand {
  std::string_view name;
  std::string_view summary;
  const char* usage;
  int (*run)(const Args& args, Environment& env);
};

// Every subcommand, in the order the help lists them.
const Subcommand SUBCOMMANDS[] = {
    {"serve", "run a local journal server that records what the hooks send", vesk_tui_server::SERVER_USAGE,
     run_serve},
    {"show", "print the journal as a table, filtered, or follow it", SHOW_USAGE, run_show},
    {"tree", "print the agent trees: which agent started which, and what each is doing", TREE_USAGE, run_tree},
    {"usage", "print what the agents' model calls used, its estimated cost, and their time", USAGE_USAGE,
     run_usage},
    {"watch", "a live screen: who needs you now, and what every active agent does", WATCH_USAGE, run_watch},
    {"notify", "signal each agent that begins to wait for you, without a screen", NOTIFY_USAGE, run_notify},
    {"doctor", "check why hooks might record nothing, and say how to fix it", DOCTOR_USAGE, run_doctor},
    {"wire", "print an agent's hooks configuration, or merge it into the agent's file", WIRE_USAGE, run_wire},
    {"kinds", "print which canonical kind each of an agent's events becomes", KINDS_USAGE, run_kinds},
};

const Subcommand* find_subcommand(std::string_view name) {
  for (const Subcommand& s : SUBCOMMANDS)
    if (s.name == name) return &s;
  return nullptr;
}

void print_usage(std::FILE* to) {
  std::fputs(
      "usage: vesk-tui-journal <command> [options]\n"
      "       vesk-tui-journal help <command>\n"
      "       vesk-tui-journal --version\n"
      "\n"
      "commands:\n",
      to);
  for (const Subcommand& s : SUBCOMMANDS)
    std::fprintf(to, "  %-8.*s %.*s\n", static_cast<int>(s.name.size()), s.name.data(),
                 static_cast<int>(s.summary.size()), s.summary.data());
  std::fprintf(to,
               "\n"
               "serve, show and tree use the journal named by --journal FILE, else by %s, else\n"
               "$XDG_STATE_HOME/vesk/journal.jsonl (~/.local/state when unset); serve listens on\n"
               "$XDG_RUNTIME_DIR/vesk/journal.sock (/tmp/vesk-UID/ when unset) unless given --socket.\n",
               JOURNAL_ENV);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args(argv + 1, argv + argc);
  if (args.empty()) {
    print_usage(stderr);
    return EXIT_USAGE;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") {
    print_usage(stdout);
    return EXIT_OK;
  }
  if (first == "--version") {
    std::printf("vesk-tui-journal %.*s\n", static_cast<int>(VERSION.size()), VERSION.data());
    return EXIT_OK;
  }
  if (first == "help") {
    if (args.size() == 1) {
      print_usage(stdout);
      return EXIT_OK;
    }
    const Subcommand* sub = find_subcommand(args[1]);
    if (sub == nullptr || args.size() > 2) {
      print_error(sub == nullptr ? "no command \"" + args[1] + "\"; see vesk-tui-journal --help"
                                 : "help takes one command name");
      return EXIT_USAGE;
    }
    std::fputs(sub->usage, stdout);
    return EXIT_OK;
  }
  const Subcommand* sub = find_subcommand(first);
  if (sub == nullptr) {
    print_error(first.rfind("-", 0) == 0 ? "unknown option " + first + "; see vesk-tui-journal --help"
                                         : "no command \"" + first + "\"; see vesk-tui-journal --help");
    return EXIT_USAGE;
  }
  return sub->run(Args(args.begin() + 1, args.end()), system_environment());
}
