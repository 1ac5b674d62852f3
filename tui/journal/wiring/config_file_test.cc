#include "tui/journal/wiring/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vesk_tui_journal {
namespace {

using vesk_test::read_file;
using vesk_test::TempDir;

void put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadConfigFile, RefusesFilesItMustNotReplace) {
  TempDir dir;
  put(dir.file("real.json"), "{}");
  static const struct {
    const char* name;
    void (*make)(const TempDir& dir);
    const char* message_part;
  } cases[] = {
      {"link.json", [](const TempDir& d) { std::filesystem::create_symlink(d.file("real.json"), d.file("link.json")); },
       "is a symbolic link to "},
      {"read-only.json", [](const TempDir& d) { put(d.file("read-only.json"), "{}", 0444); }, "is read-only (mode 0444)"},
      {"folder.json", [](const TempDir& d) { std::filesystem::create_directory(d.file("folder.json")); },
       "is not a regular file"},
      {"linked.json", [](const TempDir& d) { ::link(d.file("real.json").c_str(), d.file("linked.json").c_str()); },
       "has other hard links"},
  };
  for (const auto& c : cases) {
    c.make(dir);
    auto file = read_config_file(dir.file(c.name));
    ASSERT_FALSE(file) << c.name;
    EXPECT_NE(file.error().chain().find(c.message_part), std::string::npos) << c.name << ": " << file.error().chain();
  }
  EXPECT_EQ(read_file(dir.file("real.json")), "{}");
}

TEST(ReadConfigFile, RefusesAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir dir;
  put(dir.file("theirs.json"), "{}");
  ASSERT_EQ(::chown(dir.file("theirs.json").c_str(), 65534, 65534), 0);
  auto file = read_config_file(dir.file("theirs.json"));
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().chain().find("belongs to another user"), std::string::npos);
}

TEST(ReplaceConfigFile, BacksUpOnceKeepsTheModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  put(path, "first", 0640);
  auto file = read_config_file(path);
  ASSERT_TRUE(file) << file.error().chain();
  auto backup = replace_config_file(*file, "second");
  ASSERT_TRUE(backup) << backup.error().chain();
  EXPECT_EQ(*backup, path + ".vesk-backup");
  EXPECT_EQ(read_file(path), "second");
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_EQ(read_file(*backup), "first");
  EXPECT_EQ(mode_of(*backup), 0600u) << "a backup of settings is for its owner alone";

  auto again = read_config_file(path);
  ASSERT_TRUE(again);
  auto second_backup = replace_config_file(*again, "third");
  ASSERT_TRUE(second_backup);
  EXPECT_EQ(*second_backup, "") << "the backup is made before the first change only";
  EXPECT_EQ(read_file(path + ".vesk-backup"), "first");
  EXPECT_EQ(read_file(path), "third");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json", "settings.json.vesk-backup"}));
}

TEST(ReplaceConfigFile, CreatesANewFileWithTheUsualModeAndNoBackup) {
  TempDir dir;
  const std::string path = dir.file("deep/er/hooks.json");
  auto file = read_config_file(path);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->exists);
  ASSERT_TRUE(make_parent_directories(path));
  const mode_t mask = ::umask(022);
  auto backup = replace_config_file(*file, "{}\n");
  ::umask(mask);
  ASSERT_TRUE(backup) << backup.error().chain();
  EXPECT_EQ(*backup, "");
  EXPECT_EQ(read_file(path), "{}\n");
  EXPECT_EQ(mode_of(path), 0644u);
}

TEST(ReplaceConfigFile, RefusesAFileChangedSinceItWasRead) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  put(path, "{}");
  auto file = read_config_file(path);
  ASSERT_TRUE(file);
  put(path, "{\"edited\": \"meanwhile\"}");
  auto replaced = replace_config_file(*file, "ours");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().chain().find("changed while"), std::string::npos);
  EXPECT_EQ(read_file(path), "{\"edited\": \"meanwhile\"}");

  // A file that appeared since it was read as missing is not overwritten either.
  auto missing = read_config_file(dir.file("new.json"));
  ASSERT_TRUE(missing);
  put(dir.file("new.json"), "theirs");
  EXPECT_FALSE(replace_config_file(*missing, "ours"));
  EXPECT_EQ(read_file(dir.file("new.json")), "theirs");
}

}  // namespace
}  // namespace vesk_tui_journal
