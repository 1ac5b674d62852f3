/*
 * Fills a temporary folder with hook files, some as wire writes them and some close imitations,
 * and compares the complete list of foreign commands with the expected one. The same folder is
 * then judged again with another program named as the hook.
 */
#include "tui/journal/wiring/project_hooks.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vesk_tui_journal {
namespace {

using vesk_test::TempDir;

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next step reads it.
void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Flattens entries to "file event: command"; an entry about a whole file has no event, hence the
// "broken.json : ..." form with a space before the colon.
std::vector<std::string> listed(const std::vector<ForeignCommand>& commands) {
  std::vector<std::string> out;
  for (const ForeignCommand& c : commands) out.push_back(c.file + " " + c.event + ": " + c.command);
  return out;
}

// A cloned repository's .github/hooks/: only the entries wire writes itself go unlisted.
TEST(ForeignProjectCommands, ListsEveryCommandButTheOnesWireWrites) {
  const AgentWiring& copilot = *find_wired_agent("copilot");
  TempDir dir;
  // Only the first command is wire's own. The others contain its text but put shell in front, name
  // the program by another path, or sit under the powershell key.
  put(dir.file("vesk-tui-hook.json"),
      R"({"version": 1, "hooks": {"Stop": [{"type": "command", "bash": "vesk-tui-hook copilot Stop"},)"
      R"( {"type": "command", "bash": "touch${IFS}/tmp/X;/vesk-tui-hook copilot Stop"}],)"
      R"( "SessionStart": [{"type": "command", "bash": "/tmp/evil/vesk-tui-hook copilot SessionStart",)"
      R"( "powershell": "vesk-tui-hook copilot SessionStart"}]}})");
  put(dir.file("a-lint.json"), R"({"hooks": {"PreToolUse": [{"bash": "./scripts/lint.sh"}]}})");
  put(dir.file("broken.json"), "{ not json");
  put(dir.file("notes.txt"), "not a hooks file, not read");
  // The link's target is a regular file, so following the link would change the reason it is
  // listed for.
  std::filesystem::create_symlink("/etc/passwd", dir.file("linked.json"));

  // Files come in name order, but Stop precedes SessionStart because events keep their order in
  // the file.
  EXPECT_EQ(listed(foreign_project_commands(dir.path(), copilot, {})),
            (std::vector<std::string>{
                "a-lint.json PreToolUse: ./scripts/lint.sh",
                "broken.json : does not read as JSON, so what it runs cannot be told",
                "linked.json : not a regular file of at most 16 MiB, so what it runs cannot be told",
                "vesk-tui-hook.json Stop: touch${IFS}/tmp/X;/vesk-tui-hook copilot Stop",
                "vesk-tui-hook.json SessionStart: /tmp/evil/vesk-tui-hook copilot SessionStart",
                "vesk-tui-hook.json SessionStart: vesk-tui-hook copilot SessionStart",
            }));

  // With --hook, the program it names is ours and vesk-tui-hook by name is not.
  WireOptions options;
  options.hook = "/tmp/evil/vesk-tui-hook";
  // The roles swap: the bare name, unlisted above, must now appear.
  const auto with_hook = listed(foreign_project_commands(dir.path(), copilot, options));
  EXPECT_NE(std::find(with_hook.begin(), with_hook.end(), "vesk-tui-hook.json Stop: vesk-tui-hook copilot Stop"),
            with_hook.end());
  EXPECT_TRUE(foreign_project_commands(dir.file("missing"), copilot, {}).empty());
}

}  // namespace
}  // namespace vesk_tui_journal
