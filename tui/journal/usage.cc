// vesk-tui-journal usage: what each agent's model calls used, their estimated cost, and the time
// each agent spent working, in tools and waiting for its person.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tui/journal/subcommands.h"
#include "tui/journal/view/json_escape.h"
#include "tui/journal/view/record_stream.h"
#include "tui/journal/view/usage_ledger.h"
#include "tui/usage/prices.h"

namespace vesk_tui_journal {

const char* const USAGE_USAGE =
    "usage: vesk-tui-journal usage [--journal FILE] [--from URL] [--by session|agent|model|day|machine]\n"
    "                              [--since TIME] [--agent A] [--session S] [--json]\n"
    "Prints what the agents' model calls used, as the server recorded it from each agent's own\n"
    "files after each turn (usage.reported records): calls, input tokens (neither read from nor\n"
    "written to a cache), output tokens (reasoning included), cache reads, cache writes, the cost\n"
    "estimated from list prices (\"-\" where a model or a kind of token it used has no price), and\n"
    "the time the agents spent working, in tools and waiting for their person. One row per\n"
    "session (the agent's own session id), unless --by says otherwise.\n"
    "  --journal FILE  the journal (default: $VESK_TUI_JOURNAL)\n"
    "  --from URL      the team's PostgreSQL database instead of a journal\n"
    "  --by KEY        one row per session (default), agent, model, day (UTC) or machine\n"
    "  --since TIME    calls and time recorded at or after TIME (2026-12-15T09:30:00Z, 2026-12-15,\n"
    "                  or an age such as 10m, 2h)\n"
    "  --agent A       trees of the agent A (claude and claude-code are one agent)\n"
    "  --session S     trees that carry the session id S, or an id starting with S\n"
    "  --json          one JSON object per row, one per line (its fields are in the README)\n"
    "Prices are the table built in (its date is printed), each model the user's\n"
    "$XDG_CONFIG_HOME/vesk/prices.json names replaced by the user's prices.\n";

namespace {

constexpr OptionSpec USAGE_OPTIONS[] = {
    {"--journal", true}, {"--from", true}, {"--by", true}, {"--since", true},
    {"--agent", true},   {"--session", true}, {"--json", false},
};

struct ByName {
  std::string_view name;
  UsageBy by;
};
constexpr ByName BY_NAMES[] = {{"session", UsageBy::Session}, {"agent", UsageBy::Agent}, {"model", UsageBy::Model},
                               {"day", UsageBy::Day},         {"machine", UsageBy::Machine}};

// The built-in prices with the user's own over them; fails on a user's table that does not read.
CommandResult<vesk_usage::PriceTable> prices(const Environment& env) {
  std::string folder;
  if (auto config = env.variable("XDG_CONFIG_HOME"); config && config->starts_with('/'))
    folder = *config;
  else if (auto home = env.variable("HOME"); home && home->starts_with('/'))
    folder = *home + "/.config";
  if (folder.empty()) return vesk_usage::shipped_prices();
  const std::string path = folder + "/vesk/prices.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) return vesk_usage::shipped_prices();
  std::ostringstream text;
  text << in.rdbuf();
  auto user = vesk_usage::parse_price_table(text.str());
  if (!user) return failed(path + ": " + user.error().chain());
  return vesk_usage::override_prices(vesk_usage::shipped_prices(), *user);
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string cost_json(const UsageNumbers& n) {
  if (!n.cost_known) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", n.cost_usd);
  return text;
}

std::string row_json(std::string_view key_name, const UsageRow& row, const vesk_usage::PriceTable& table) {
  const UsageNumbers& n = row.numbers;
  // Appended piece by piece: GCC 12 warns, wrongly, of overlapping copies in chains of string +.
  std::string out = "{";
  out += json_string(key_name);
  out += ':';
  out += json_string(row.key);
  if (key_name != "agent" && !row.agent.empty()) {
    out += ",\"agent\":";
    out += json_string(row.agent);
  }
  // No call recorded is no number known: an agent whose files are not read is unknown, never zero.
  const bool known = n.calls != 0;
  auto count = [&](std::uint64_t value) { return known ? std::to_string(value) : std::string("null"); };
  out += ",\"input_tokens\":" + count(n.tokens.input);
  out += ",\"output_tokens\":" + count(n.tokens.output);
  out += ",\"cache_read_tokens\":" + count(n.tokens.cache_read);
  out += ",\"cache_write_tokens\":" + count(n.tokens.cache_write());
  out += ",\"calls\":" + std::to_string(n.calls);
  out += ",\"cost_usd\":" + (known ? cost_json(n) : std::string("null"));
  out += ",\"cost_estimated\":true,\"prices_date\":" + json_string(table.date);
  for (auto [name, value] : {std::pair{"working_ms", n.working_ms}, {"in_tool_ms", n.in_tool_ms},
                             {"waiting_ms", n.waiting_ms}})
    out += std::string(",\"") + name + "\":" + (row.times_known ? std::to_string(value) : std::string("null"));
  return escape_json_unprintable(out + "}");
}

std::string duration(std::int64_t ms) {
  const std::int64_t s = ms / 1000;
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%" PRId64 "h%02" PRId64 "m", s / 3600, s / 60 % 60);
  else
    std::snprintf(text, sizeof text, "%" PRId64 "m%02" PRId64 "s", s / 60, s % 60);
  return text;
}

void print_table(std::string_view key_name, const std::vector<UsageRow>& rows, const UsageLedger& ledger,
                 const vesk_usage::PriceTable& table) {
  std::string upper(key_name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::printf("%-38s %-12s %6s %12s %10s %12s %12s %11s %8s %8s %8s\n", upper.c_str(), "AGENT", "CALLS", "INPUT",
              "OUTPUT", "CACHE_READ", "CACHE_WRITE", "COST(est.)", "WORKING", "IN_TOOL", "WAITING");
  for (const UsageRow& row : rows) {
    const UsageNumbers& n = row.numbers;
    const bool known = n.calls != 0;
    char cost[24] = "-";
    if (known && n.cost_known) std::snprintf(cost, sizeof cost, "$%.4f", n.cost_usd);
    auto count = [&](std::uint64_t value) { return known ? std::to_string(value) : std::string("-"); };
    const std::string key = vesk_usage::plain_label(row.key.empty() ? "(none)" : row.key, 38);
    const std::string agent = vesk_usage::plain_label(row.agent, 12);
    auto time = [&](std::int64_t ms) { return row.times_known ? duration(ms) : std::string("-"); };
    std::printf("%-38s %-12s %6" PRIu64 " %12s %10s %12s %12s %11s %8s %8s %8s\n", key.c_str(), agent.c_str(),
                n.calls, count(n.tokens.input).c_str(), count(n.tokens.output).c_str(),
                count(n.tokens.cache_read).c_str(), count(n.tokens.cache_write()).c_str(), cost,
                time(n.working_ms).c_str(), time(n.in_tool_ms).c_str(), time(n.waiting_ms).c_str());
  }
  std::printf("costs are estimates from list prices of %s", table.date.c_str());
  if (!table.override_date.empty()) std::printf(", with the user's prices of %s", table.override_date.c_str());
  const auto unpriced = ledger.unpriced_models();
  if (!unpriced.empty()) {
    std::printf("; no price for");
    for (const std::string& model : unpriced) std::printf(" %s", vesk_usage::plain_label(model, 100).c_str());
  }
  std::printf("\n");
}

CommandResult<int> usage(const Args& args, Environment& env) {
  const auto options = command_options(args, USAGE_OPTIONS, "usage", USAGE_USAGE);
  if (!options) return tl::unexpected(options.error());
  UsageBy by = UsageBy::Session;
  std::string_view key_name = "session";
  if (const std::string* given = options->last("--by")) {
    const ByName* found = nullptr;
    for (const ByName& b : BY_NAMES)
      if (b.name == *given) found = &b;
    if (found == nullptr) return usage_error("usage", "--by takes session, agent, model, day or machine", USAGE_USAGE);
    by = found->by;
    key_name = found->name;
  }
  auto table = prices(env);
  if (!table) return tl::unexpected(table.error());
  auto opened = open_record_stream(*options, "usage", env);
  if (!opened) return tl::unexpected(opened.error());
  RecordStream& stream = **opened;
  UsageLedger ledger(*table);
  auto read = stream.read_trees([&](JournalLine&& line) { ledger.add(line); }, [&] { ledger = UsageLedger(*table); });
  if (!read) return failed(read.error().chain());
  const auto rows = ledger.rows(by, stream.filter());
  if (options->has("--json")) {
    for (const UsageRow& row : rows) std::printf("%s\n", row_json(key_name, row, *table).c_str());
  } else {
    print_table(key_name, rows, ledger, *table);
  }
  return EXIT_OK;
}

}  // namespace

int run_usage(const Args& args, Environment& env) { return finish(usage(args, env)); }

}  // namespace vesk_tui_journal
