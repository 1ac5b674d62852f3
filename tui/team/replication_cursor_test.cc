#include "tui/team/replication_cursor.h"

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace vesk_team {
namespace {

using ::testing::HasSubstr;

TEST(ReplicationCursor, IsWrittenWholeForTheOwnerAloneAndReadBack) {
  vesk_test::TempDir dir;
  const std::string path = replication_cursor_path(dir.file("journal.jsonl"));
  EXPECT_EQ(path, dir.file("journal.jsonl.replicated"));
  auto missing = read_replication_cursor(path);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  ASSERT_TRUE(write_replication_cursor(path, ReplicationCursor{"lap top", "vesk@db/team", 41}));
  ASSERT_TRUE(write_replication_cursor(path, ReplicationCursor{"lap top", "vesk@db/team", 42}));
  EXPECT_EQ(vesk_test::read_file(path), "origin lap top\ndatabase vesk@db/team\nsequence 42\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());
  auto back = read_replication_cursor(path);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->origin, "lap top");
  EXPECT_EQ((*back)->database, "vesk@db/team");
  EXPECT_EQ((*back)->sequence, 42u);
}

TEST(ReplicationCursor, RefusesWhatIsNotOne) {
  static const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"origin a\ndatabase d\n", "a line is missing"},
      {"origin a\ndatabase d\nsequence 12x\n", "a bad sequence"},
      {"origin a\ndatabase d\nsequence -1\n", "a bad sequence"},
      {"origin a\ndatabase d\nsequence 3", "unterminated"},
      {"origin a\ndatabase d\nsequence 3\nextra 1\n", "an unknown line"},
      {"", "a line is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    vesk_test::TempDir dir;
    const std::string path = dir.file("journal.jsonl.replicated");
    std::ofstream(path) << c.text;
    auto read = read_replication_cursor(path);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().chain(), HasSubstr(c.error));
  }
}

}  // namespace
}  // namespace vesk_team
