#include "tui/usage/transcript_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vesk_usage {
namespace {

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(TranscriptFile, ReadsOnlyTheUsersOwnRegularFileWithinTheLimit) {
  vesk_test::TempDir dir;
  const std::string plain = dir.file("t.jsonl");
  write_file(plain, "{\"a\":1}\n");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink(plain.c_str(), link.c_str()), 0);
  const unsigned me = ::geteuid();

  auto read = read_transcript_file(plain, me);
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(*read, "{\"a\":1}\n");

  const struct {
    std::string path;
    unsigned uid;
    std::uint64_t max;
    const char* why;
  } refused[] = {
      {fifo, me, MAX_TRANSCRIPT_BYTES, "is not a regular file"},  // and the open did not wait for a writer
      {link, me, MAX_TRANSCRIPT_BYTES, "open "},                  // a link is not followed
      {dir.path(), me, MAX_TRANSCRIPT_BYTES, "is not a regular file"},
      {plain, me + 1, MAX_TRANSCRIPT_BYTES, "belongs to another user"},
      {plain, me, 7, "is larger than 7 bytes"},
      {dir.file("gone"), me, MAX_TRANSCRIPT_BYTES, "open "},
  };
  for (const auto& r : refused) {
    auto got = read_transcript_file(r.path, r.uid, r.max);
    ASSERT_FALSE(got) << r.path;
    EXPECT_NE(got.error().chain().find(r.why), std::string::npos) << r.path << ": " << got.error().chain();
  }
}

}  // namespace
}  // namespace vesk_usage
