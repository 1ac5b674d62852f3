#include "tui/journal/default_paths.h"

#include "tui/journal/command.h"

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Result;

namespace {

std::optional<std::string> absolute_variable(const Environment& env, std::string_view name) {
  auto value = env.nonempty_variable(name);
  if (!value || value->front() != '/') return std::nullopt;
  return value;
}

}  // namespace

std::string default_socket_path(const Environment& env) {
  if (auto runtime = absolute_variable(env, "XDG_RUNTIME_DIR")) return *runtime + "/vesk/journal.sock";
  // A folder named after the user, not the user's name: another user may create it first, which
  // the server then refuses rather than share.
  return "/tmp/vesk-" + std::to_string(env.user()) + "/journal.sock";
}

Result<std::string> default_journal_path(const Environment& env) {
  if (auto state = absolute_variable(env, "XDG_STATE_HOME")) return *state + "/vesk/journal.jsonl";
  if (auto home = env.home()) return *home + "/.local/state/vesk/journal.jsonl";
  return fail(std::string("no journal: give --journal FILE or set ") + JOURNAL_ENV);
}

Result<std::string> chosen_journal_path(const std::string* given, const Environment& env) {
  if (given != nullptr) {
    if (given->empty()) return fail("--journal needs a file name");
    return *given;
  }
  if (auto named = env.nonempty_variable(JOURNAL_ENV)) return *named;
  return default_journal_path(env);
}

}  // namespace vesk_tui_journal
