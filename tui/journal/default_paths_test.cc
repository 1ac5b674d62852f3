#include "tui/journal/default_paths.h"

#include <gtest/gtest.h>

#include "tui/journal/fake_environment.h"

namespace vesk_tui_journal {
namespace {

using testing::FakeEnvironment;

TEST(DefaultPaths, SocketUnderTheRuntimeFolderElseAPrivateOneInTmp) {
  static const struct {
    std::map<std::string, std::string, std::less<>> variables;
    const char* socket;
    const char* note;
  } cases[] = {
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/vesk/journal.sock", "the runtime folder"},
      {{}, "/tmp/vesk-1000/journal.sock", "unset: no /vesk at the root"},
      {{{"XDG_RUNTIME_DIR", ""}}, "/tmp/vesk-1000/journal.sock", "empty counts as unset"},
      {{{"XDG_RUNTIME_DIR", "run/user/1000"}}, "/tmp/vesk-1000/journal.sock", "a relative one is not used"},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    env.variables = c.variables;
    EXPECT_EQ(default_socket_path(env), c.socket) << c.note;
  }
}

TEST(DefaultPaths, TheJournalNamedElseFromTheEnvironmentElseUnderTheStateFolder) {
  static const struct {
    const char* given;  // --journal, or null
    std::map<std::string, std::string, std::less<>> variables;
    const char* journal;  // null: fails
    const char* note;
  } cases[] = {
      {"/j/given.jsonl", {{"VESK_TUI_JOURNAL", "/j/env.jsonl"}}, "/j/given.jsonl", "--journal first"},
      {"", {{"VESK_TUI_JOURNAL", "/j/env.jsonl"}}, nullptr, "an empty --journal is refused"},
      {nullptr, {{"VESK_TUI_JOURNAL", "/j/env.jsonl"}, {"HOME", "/home/u"}}, "/j/env.jsonl", "then the variable"},
      {nullptr, {{"VESK_TUI_JOURNAL", ""}, {"HOME", "/home/u"}}, "/home/u/.local/state/vesk/journal.jsonl",
       "an empty variable names nothing"},
      {nullptr, {{"XDG_STATE_HOME", "/s"}, {"HOME", "/home/u"}}, "/s/vesk/journal.jsonl", "the state folder"},
      {nullptr, {{"XDG_STATE_HOME", "s"}, {"HOME", "/home/u"}}, "/home/u/.local/state/vesk/journal.jsonl",
       "a relative state folder is not used"},
      {nullptr, {{"HOME", "home/u"}}, nullptr, "no absolute home"},
      {nullptr, {}, nullptr, "nothing at all"},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    env.variables = c.variables;
    const std::string given = c.given ? c.given : "";
    auto path = chosen_journal_path(c.given ? &given : nullptr, env);
    ASSERT_EQ(bool(path), c.journal != nullptr) << c.note;
    if (path) {
      EXPECT_EQ(*path, c.journal) << c.note;
    }
  }
}

}  // namespace
}  // namespace vesk_tui_journal
