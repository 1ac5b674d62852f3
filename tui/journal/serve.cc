// vesk-tui-journal serve: the local journal server for vesk-tui-hook, for demos and tests.
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tui-core/text.h"
#include "tui/journal/default_paths.h"
#include "tui/journal/subcommands.h"
#include "tui/server/journal.h"
#include "tui/server/listener.h"
#include "tui/server/options.h"
#include "tui/server/printer.h"
#include "tui/server/server.h"
#include "tui/server/usage_deriver.h"
#include "tui/team/pg.h"
#include "tui/team/postgres_sink.h"
#include "tui/team/replicator.h"
#include "tui/team/team_options.h"

namespace vesk_tui_journal {

namespace {

// How long a stop waits for output that is still queued.
constexpr std::chrono::milliseconds STOP_PRINT_GRACE(1000);
// How long a stop lets the replicator send what is durable and not yet in the team database.
constexpr std::chrono::milliseconds REPLICATION_STOP_GRACE(2000);

constexpr OptionSpec SERVE_OPTIONS[] = {
    {"--socket", true}, {"--journal", true}, {"--read-timeout-ms", true}, {"--misbehave", true}, {"--fail-first", true},
    {"--rotate-size", true}, {"--keep", true}, {"--keep-days", true}, {"--replicate", true}, {"--machine", true},
};

struct ServeSettings {
  vesk_tui_server::ServerOptions options;
  std::optional<vesk_team::TeamOptions> team;  // with --replicate
  bool default_journal = false;  // the journal is the default one, whose folders serve may create
};

// The server's options from the command line; not given, the journal from $VESK_TUI_JOURNAL, and
// the socket and journal in their default places. Its messages name no command, as they always have.
CommandResult<ServeSettings> serve_options(const Args& args, const Environment& env) {
  using namespace vesk_tui_server;
  auto given = command_options(args, SERVE_OPTIONS, "", SERVER_USAGE);
  if (!given) return tl::unexpected(given.error());
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    if (const std::string* value = given->last(name)) return *value;
    return std::nullopt;
  };
  ServerOptionTexts texts{text("--socket"),    text("--journal"),    text("--read-timeout-ms"), text("--misbehave"),
                          text("--fail-first"), text("--rotate-size"), text("--keep"),            text("--keep-days")};
  if (!texts.socket) texts.socket = default_socket_path(env);
  if (!texts.journal) texts.journal = env.nonempty_variable(JOURNAL_ENV);
  bool default_journal = false;
  if (!texts.journal) {
    if (auto path = default_journal_path(env)) {
      texts.journal = *path;
      default_journal = true;
    }
  }
  auto options = server_options(texts);
  if (!options) return usage_error("", options.error().chain(), SERVER_USAGE);
  auto team = vesk_team::team_options(text("--replicate"), text("--machine"));
  if (!team) return usage_error("", team.error().chain(), SERVER_USAGE);
  return ServeSettings{std::move(*options), std::move(*team), default_journal};
}

// Creates the missing folders above `path`, each 0700 whatever the umask: the journal's records
// hold agent data. Folders that exist are left as they are.
vesk_tui_core::Status make_private_folders(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = parent; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) break;
    if (errno != ENOENT) return vesk_tui_core::fail(vesk_tui_core::Error(at.string(), vesk_tui_core::Error::from_errno(errno)));
    missing.push_back(at);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return vesk_tui_core::fail(
          vesk_tui_core::Error("create folder " + it->string(), vesk_tui_core::Error::from_errno(errno)));
    ::chmod(it->c_str(), 0700);
  }
  return {};
}

CommandError start_failed(const std::string& message) { return CommandError{EXIT_USAGE, message, nullptr}; }

// Blocks the stop signals and gives a descriptor that becomes readable on one. Called before any
// thread starts, so that every thread inherits the mask and only signalfd sees them.
CommandResult<int> stop_signals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0) return tl::unexpected(start_failed(std::strerror(errno)));
  int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (stop_fd < 0) return tl::unexpected(start_failed(std::string("signalfd: ") + std::strerror(errno)));
  signal(SIGPIPE, SIG_IGN);
  return stop_fd;
}

// The replicator --replicate asks for, shipping into the team's PostgreSQL database; null without.
std::unique_ptr<vesk_team::Replicator> team_replicator(const ServeSettings& settings) {
  if (!settings.team) return nullptr;
  vesk_team::ReplicatorSettings replication;
  replication.origin = settings.team->origin;
  replication.journal_path = settings.options.journal_path;
  return std::make_unique<vesk_team::Replicator>(std::move(replication),
                                                 std::make_unique<vesk_team::PostgresSink>(settings.team->url));
}

// Opens the journal, which announces each durable record to `replicator` (when there is one) and
// to `usage`, and notes what the user should know of it.
CommandResult<std::unique_ptr<vesk_tui_server::Journal>> open_journal(const vesk_tui_server::ServerOptions& options,
                                                                      vesk_team::Replicator* replicator,
                                                                      vesk_tui_server::UsageDeriver& usage) {
  using namespace vesk_tui_server;
  JournalOptions journal_options{options.rotation, {}, {}};
  journal_options.on_durable = [replicator, &usage](std::uint64_t sequence) {
    if (replicator) replicator->durable(sequence);
    usage.durable(sequence);
  };
  auto journal = Journal::open(options.journal_path, std::move(journal_options));
  if (!journal) return tl::unexpected(start_failed(journal.error().chain()));
  if (replicator) {
    if (auto readable = vesk_team::check_replicated_journal(options.journal_path); !readable)
      return tl::unexpected(start_failed(readable.error().chain()));
  }
  if (auto mode = (*journal)->shared_mode()) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(*mode));
    print_note("journal " + options.journal_path + " is open to group or others (mode " + octal +
               "); its records hold agent data");
  }
  if (auto exposed = journal_folder_exposure(options.journal_path))
    print_note(*exposed);
  else if (auto shared = journal_folder_shared(options.journal_path))
    print_note(*shared);
  if ((*journal)->truncated_tail_lines() != 0) print_note("cut off an unterminated last line of " + options.journal_path);
  return std::move(*journal);
}

// Starts shipping what the journal holds after `journal_last`, the replicator's lines going to `notes`.
vesk_tui_core::Status start_replicator(vesk_team::Replicator& replicator, const vesk_team::TeamOptions& team,
                                       std::uint64_t journal_last, vesk_tui_server::LinePrinter& notes) {
  notes.print(message_line("replicating to " + vesk_team::describe_team_url(team.url) + " as " +
                           vesk_tui_core::debug_text(team.origin)));
  replicator.set_notice([&notes](const std::string& line) { notes.print(message_line(line)); });
  return replicator.start(journal_last);
}

// Lets the output still queued out within the grace, and says how the server ended.
void end_output(vesk_tui_server::LinePrinter& events, vesk_tui_server::LinePrinter& notes,
                const vesk_tui_core::Status& served) {
  events.stop(STOP_PRINT_GRACE);
  if (const std::uint64_t dropped = events.take_dropped(); dropped != 0)
    notes.print(message_line("dropped " + std::to_string(dropped) + " event lines: standard output was blocked"));
  notes.print(message_line(served ? std::string("stopped") : served.error().chain()));
  notes.stop(STOP_PRINT_GRACE);
}

CommandResult<int> serve(const Args& args, const Environment& env) {
  using namespace vesk_tui_server;
  auto settings = serve_options(args, env);
  if (!settings) return tl::unexpected(settings.error());
  const ServerOptions& options = settings->options;
  if (settings->default_journal) {
    if (auto made = make_private_folders(options.journal_path); !made)
      return tl::unexpected(start_failed(made.error().chain()));
  }
  auto stop_fd = stop_signals();
  if (!stop_fd) return tl::unexpected(stop_fd.error());
  // Made before the journal, which announces each durable record to it, and ended after it.
  std::unique_ptr<vesk_team::Replicator> replicator = team_replicator(*settings);
  UsageDeriver usage(options.journal_path, ::geteuid());
  auto journal = open_journal(options, replicator.get(), usage);
  if (!journal) return tl::unexpected(journal.error());
  auto listener = Listener::bind(options.socket_path);
  if (!listener) return tl::unexpected(start_failed(listener.error().chain()));

  // From here on nothing waits on standard output or error: a reader that stopped reading must
  // hold up neither an acknowledgement nor the stop.
  LinePrinter events(STDOUT_FILENO);
  LinePrinter notes(STDERR_FILENO);
  notes.print(message_line("listening on " + options.socket_path + ", journal " + options.journal_path + " (" +
                           std::to_string((*journal)->records()) + " records)"));
  (*journal)->on_notice([&notes](const std::string& line) { notes.print(message_line(line)); });
  if (replicator) {
    if (auto started = start_replicator(*replicator, *settings->team, (*journal)->last_sequence(), notes); !started)
      return tl::unexpected(start_failed(started.error().chain()));
  }
  usage.start(**journal, (*journal)->last_sequence(), [&notes](const std::string& line) { notes.print(message_line(line)); });
  Server server(options, **journal, events, notes);
  auto served = server.serve(listener->fd(), *stop_fd);
  { Listener closed = std::move(*listener); }  // no new client waits on a server that is leaving
  usage.stop();
  // What is durable by now goes out while the database answers, within the grace.
  if (replicator) replicator->stop(REPLICATION_STOP_GRACE);
  end_output(events, notes, served);
  return served ? EXIT_OK : EXIT_USAGE;
}

}  // namespace

int run_serve(const Args& args, Environment& env) { return finish(serve(args, env)); }

}  // namespace vesk_tui_journal
