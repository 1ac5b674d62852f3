/*
 * Runs the reading, checking and replacing of settings files against real files in temporary
 * directories. A successful change follows the order the code needs: read_config_file takes a
 * snapshot, make_parent_directories adds missing folders, and replace_config_file compares the
 * path with the snapshot before it writes. Refusals are checked by their message and, where a file
 * could have been damaged, by its content afterwards. Cases that need another user's files run
 * only as root. The umask belongs to the whole process, so a test that sets it restores it before
 * asserting on the outcome.
 */
#include "tui/journal/wiring/config_file.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
using vesk_tui_core::Result;

// The temporary stream closes at the end of its statement, so the bytes are written before the
// mode is set; a 0444 file can therefore still be filled. Setting the mode separately also keeps
// the umask out of it. An existing file is truncated in place and keeps its inode.
void put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // The mask drops the file type but keeps the set-id and sticky bits, so an unexpected one fails
  // the comparison.
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  // Directory iteration has no defined order, hence the sort before names are compared.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each row makes its own obstacle just before the read. The symbolic link and the hard link both
// lead to real.json, whose content is checked at the end to show that a refusal touched nothing.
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
  // Only the file is given away; its directory stays with the running user, so the file's own
  // owner is what stands in the way.
  ASSERT_EQ(::chown(dir.file("theirs.json").c_str(), 65534, 65534), 0);
  auto file = read_config_file(dir.file("theirs.json"));
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().chain().find("belongs to another user"), std::string::npos);
}

TEST(ReadConfigFile, RefusesAFileLargerThanTheCap) {
  TempDir dir;
  static const struct {
    // The limit itself is allowed: 16 << 20 is 16777216 bytes, which is read, while 16777217 is
    // refused.
    off_t size;
    bool read;
  } cases[] = {{static_cast<off_t>(MAX_CONFIG_BYTES), true}, {static_cast<off_t>(MAX_CONFIG_BYTES) + 1, false}};
  for (const auto& c : cases) {
    const std::string path = dir.file("settings.json");
    put(path, "");
    // Extending an empty file gives it the wanted size without writing 16 MiB from the test; the
    // added part reads as zero bytes.
    ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
    auto file = read_config_file(path);
    EXPECT_EQ(static_cast<bool>(file), c.read) << c.size;
    if (!file) {
      EXPECT_NE(file.error().chain().find("is larger than 16 MiB"), std::string::npos) << file.error().chain();
    }
    // read_whole_file does not look at the size first, so here the limit is enforced by the count
    // kept while reading.
    auto whole = read_whole_file(path);
    EXPECT_EQ(static_cast<bool>(whole), c.read) << c.size;
  }
}

// Mode 01777 is accepted although everyone may write there, because the sticky bit stops other
// users from renaming or removing files they do not own. Without that bit, 0777 and 0770 are
// refused.
TEST(ReadConfigFile, RefusesAFolderOthersMayWriteOrThatIsAnotherUsers) {
  static const struct {
    mode_t mode;
    uid_t owner;  // -1: the user's own
    const char* message_part;  // null: read
  } cases[] = {
      {0700, static_cast<uid_t>(-1), nullptr},
      {0755, static_cast<uid_t>(-1), nullptr},
      {01777, static_cast<uid_t>(-1), nullptr},
      {0777, static_cast<uid_t>(-1), "may be written by group or others"},
      {0770, static_cast<uid_t>(-1), "may be written by group or others"},
      {0755, 65534, "belongs to another user"},
  };
  for (const auto& c : cases) {
    if (c.owner != static_cast<uid_t>(-1) && ::geteuid() != 0) continue;  // only root gives a folder away
    TempDir dir;
    const std::string folder = dir.file("agent");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    put(folder + "/settings.json", "{}");
    // Set explicitly because the mode given to mkdir is reduced by the umask, which would turn
    // 0777 into 0755 under a umask of 022.
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.owner != static_cast<uid_t>(-1)) {
      ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
    }
    // The second path has two missing folders, so the check climbs from new/deeper to `agent`, the
    // nearest one that exists. Both paths must therefore give the same verdict and name the same
    // folder.
    for (const std::string& path : {folder + "/settings.json", folder + "/new/deeper/hooks.json"}) {
      auto file = read_config_file(path);
      EXPECT_EQ(static_cast<bool>(file), c.message_part == nullptr) << path << " " << std::oct << c.mode;
      if (!file && c.message_part) {
        EXPECT_EQ(file.error().chain(), "the folder " + folder + " " + c.message_part +
                                            ", who could replace what is written in it; " + path + " was left unchanged");
      }
    }
  }
}

TEST(CheckNoLinkedFolders, RefusesALinkOnAnyFolderBetweenTheProjectAndTheFile) {
  TempDir dir;
  const std::string project = dir.file("project");
  const std::string elsewhere = dir.file("elsewhere");
  // With hooks present here, a linked .github leads to a real hooks folder; the check has to stop
  // at the link instead of following it.
  std::filesystem::create_directories(elsewhere + "/hooks");
  static const struct {
    const char* make;  // the folder made a link to `elsewhere`, or made real, under the project
    bool link;
    bool allowed;
  } cases[] = {
      {"", false, true},            // nothing made yet
      {".github", false, true},     // a real folder, hooks still missing
      {".github", true, false},     // .github links away
      {".github/hooks", true, false},
  };
  for (const auto& c : cases) {
    // Removes a link left by the previous row without following it, so `elsewhere` survives for
    // the next one.
    std::filesystem::remove_all(project);
    std::filesystem::create_directories(project);
    const std::string made = project + "/" + c.make;
    if (*c.make != '\0') {
      // For `.github/hooks` this makes .github a real folder, so the link is found only at the
      // second level.
      std::filesystem::create_directories(std::filesystem::path(made).parent_path());
      if (c.link)
        std::filesystem::create_directory_symlink(elsewhere, made);
      else
        std::filesystem::create_directories(made);
    }
    auto checked = check_no_linked_folders(project, ".github/hooks/vesk-tui-hook.json");
    EXPECT_EQ(static_cast<bool>(checked), c.allowed) << c.make;
    if (!checked) {
      // rfind from position 0 is a prefix test: the message must begin with the path of the link
      // itself, not with the project or the file.
      EXPECT_EQ(checked.error().chain().rfind(made + " is a symbolic link", 0), 0u) << checked.error().chain();
    }
  }
}

TEST(ReplaceConfigFile, RefusesABackupPathHoldingSomethingNotOurs) {
  static const struct {
    const char* note;
    void (*plant)(const std::string& backup, const TempDir& dir);
    const char* why;
  } cases[] = {
      {"dangling link", [](const std::string& b, const TempDir& d) { std::filesystem::create_symlink(d.file("none"), b); },
       "is a symbolic link"},
      {"link to a file", [](const std::string& b, const TempDir& d) {
         put(d.file("other"), "x");
         std::filesystem::create_symlink(d.file("other"), b);
       }, "is a symbolic link"},
      {"a folder", [](const std::string& b, const TempDir&) { std::filesystem::create_directory(b); },
       "is not a regular file"},
      {"a file others may read", [](const std::string& b, const TempDir&) { put(b, "old", 0644); },
       "may be read by group or others"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("settings.json");
    put(path, "first", 0600);
    c.plant(path + ".vesk-backup", dir);
    // Reading succeeds in every row because it does not look at the backup path; the obstacle is
    // met only when replacement tries to create the backup.
    auto file = read_config_file(path);
    ASSERT_TRUE(file) << c.note;
    auto replaced = replace_config_file(*file, "second");
    ASSERT_FALSE(replaced) << c.note;
    EXPECT_EQ(replaced.error().chain(), path + ".vesk-backup is in the way of the backup and is not one of ours (it " +
                                            c.why + "); move it away and run again; nothing was written")
        << c.note;
    EXPECT_EQ(read_file(path), "first") << c.note;
  }
}

// The expected modes are 0644 and 0755 less the umask: 077 gives 0600 and 0700, while 000 and 002
// still leave group and others without write permission.
TEST(ReplaceConfigFile, NewFilesAndFoldersAreNeverWritableByOthersWhateverTheUmask) {
  static const struct {
    mode_t umask;
    mode_t file;
    mode_t folder;
  } cases[] = {{000, 0644, 0755}, {002, 0644, 0755}, {022, 0644, 0755}, {077, 0600, 0700}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("made/here/hooks.json");
    const mode_t mask = ::umask(c.umask);
    auto file = read_config_file(path);
    const bool made = file && make_parent_directories(path);
    // The steps are chained without assertions, since a failed one would return from the test with
    // the changed umask still in force. The empty result only fills the place of a replacement
    // that was not attempted.
    auto backup = made ? replace_config_file(*file, "{}\n") : Result<std::string>(std::string());
    ::umask(mask);
    ASSERT_TRUE(made && backup) << std::oct << c.umask;
    EXPECT_EQ(mode_of(path), c.file) << std::oct << c.umask;
    EXPECT_EQ(mode_of(dir.file("made")), c.folder) << std::oct << c.umask;
    EXPECT_EQ(mode_of(dir.file("made/here")), c.folder) << std::oct << c.umask;
  }
}

// A group we are not in cannot be set: the bits meant for it must not go to our own group.
TEST(ReplaceConfigFile, ClearsTheGroupBitsWhenTheGroupCannotBeKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file whose group its owner is not in";
  TempDir dir;
  // The child runs as another user and must be able to pass through this directory to reach its
  // own folder.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir.file("user");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  const std::string path = folder + "/settings.json";
  put(path, "{}", 0664);
  ASSERT_EQ(::chown(path.c_str(), 65534, 0), 0);  // group root, which nobody is not in
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  // Giving up root cannot be undone in this process, so a child does it and the parent stays able
  // to inspect the result and run later tests.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups go first and the user id last, because after setuid the process may no longer change
    // its groups. The exit codes tell the steps apart: 3 for dropping root, 4 for reading, 5 for
    // replacing. _exit skips destructors, so the child does not clean up the directory the parent
    // still needs.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto file = read_config_file(path);
    if (!file) ::_exit(4);
    ::_exit(replace_config_file(*file, "{\"a\": 1}") ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 65534u) << "the group fell back to the user's own";
  // From 0664 the group's 060 is cleared and the others' 004 stays, which gives 0604.
  EXPECT_EQ(st.st_mode & 07777, 0604u) << "and got none of the bits meant for root's group";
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

  // A fresh read is required: the rename put a new inode at the path, so the first snapshot would
  // be refused as changed.
  auto again = read_config_file(path);
  ASSERT_TRUE(again);
  auto second_backup = replace_config_file(*again, "third");
  ASSERT_TRUE(second_backup);
  EXPECT_EQ(*second_backup, "") << "the backup is made before the first change only";
  EXPECT_EQ(read_file(path + ".vesk-backup"), "first");
  EXPECT_EQ(read_file(path), "third");
  // The full listing shows that neither replacement left its temporary file beside the settings.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json", "settings.json.vesk-backup"}));
}

TEST(ReplaceConfigFile, CreatesANewFileWithTheUsualModeAndNoBackup) {
  TempDir dir;
  const std::string path = dir.file("deep/er/hooks.json");
  // Read before its folders exist, the file is recorded as absent, and replacement goes ahead only
  // if it is still absent then.
  auto file = read_config_file(path);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->exists);
  ASSERT_TRUE(make_parent_directories(path));
  // A fixed umask makes the expected 0644 independent of the environment the tests run in.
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
  // The inode stays the same, but the size grows from 2 to 23 bytes, so the change is noticed even
  // if the clock is too coarse to show it.
  put(path, "{\"edited\": \"meanwhile\"}");
  auto replaced = replace_config_file(*file, "ours");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().chain().find("changed while"), std::string::npos);
  EXPECT_EQ(read_file(path), "{\"edited\": \"meanwhile\"}");

  // A file that appeared since it was read as missing is not overwritten either.
  auto missing = read_config_file(dir.file("new.json"));
  ASSERT_TRUE(missing);
  put(dir.file("new.json"), "theirs");
  // Here presence alone decides: the snapshot says absent and the path now exists, so replacement
  // stops before a backup or temporary file is made.
  EXPECT_FALSE(replace_config_file(*missing, "ours"));
  EXPECT_EQ(read_file(dir.file("new.json")), "theirs");
}

}  // namespace
}  // namespace vesk_tui_journal
