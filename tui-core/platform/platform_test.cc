/*
 * Tests descriptor ownership, whole writes, socket addresses, the ownership and mode rules, and
 * file identity. The descriptor and write tests use real pipes and socket pairs, asking the kernel
 * what is open and what arrived. The address and permission rules are run through tables whose
 * notes name the failing row. File identity is checked on real files in a temporary folder.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tui-core/platform/fd.h"
#include "tui-core/platform/file_identity.h"
#include "tui-core/platform/unix_address.h"
#include "tui-core/platform/write_access.h"

namespace vesk_tui_core::platform {
namespace {

// F_GETFD only reads the descriptor's flags, so the probe changes nothing; on a closed number it
// fails.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Makes a single read of at most 256 bytes, enough for the short texts used here. End of stream
// and a failed read both give an empty string.
std::string read_some(int fd) {
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

TEST(Fd, ClosesOnceWhenDroppedMovedOrReset) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  {
    Fd first(fds[0]);
    Fd second(std::move(first));
    EXPECT_FALSE(first.valid());
    // The move hands over the number without closing it, so the descriptor is still open while
    // `second` lives.
    EXPECT_TRUE(is_open(fds[0]));
  }
  // Only `second` owned the descriptor at the end of the block. The check comes before the next
  // pipe call, which could reuse the number and make it look open.
  EXPECT_FALSE(is_open(fds[0]));

  ASSERT_EQ(::pipe(fds), 0);
  Fd a(fds[0]);
  // Reset must close the descriptor held before it takes the new one.
  a.reset(fds[1]);
  EXPECT_FALSE(is_open(fds[0]));
  // After release `a` no longer closes the number, so the test has to wrap it again to close it.
  EXPECT_EQ(a.release(), fds[1]);
  EXPECT_TRUE(is_open(fds[1]));
  EXPECT_TRUE(Fd(fds[1]).close());
  EXPECT_FALSE(is_open(fds[1]));
}

TEST(Fd, CloseReportsTheOsError) {
  Fd never(-1);
  auto closed = never.close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().os_error(), EBADF);
}

TEST(WriteAll, WritesPipesAndSocketsWhole) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  Fd pipe_read(pipe_fds[0]), pipe_write(pipe_fds[1]);
  ASSERT_TRUE(write_all(pipe_write.get(), "through a pipe"));
  EXPECT_EQ(read_some(pipe_read.get()), "through a pipe");

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Fd near(pair[0]), far(pair[1]);
  ASSERT_TRUE(write_all(near.get(), "through a socket"));
  EXPECT_EQ(read_some(far.get()), "through a socket");
}

TEST(WriteAll, APeerThatHasGoneIsEpipeNotSigpipe) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Fd near(pair[0]);
  ::close(pair[1]);
  // Were SIGPIPE raised here, its default action would end the whole test program instead of
  // failing one check.
  auto written = write_all(near.get(), "nobody reads this");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error(), EPIPE);
}

TEST(UnixAddress, FillsPathAndLengthOrRefusesWithEinval) {
  // sun_path has 108 bytes, so 107 characters and a NUL just fit. The explicit length 8 keeps the
  // inner NUL; built from the bare literal, the string would end at "/tmp/a".
  static const struct {
    std::string path;
    const char* error;  // null: accepted
    const char* note;
  } cases[] = {
      {"/tmp/s.sock", nullptr, "an ordinary path"},
      {std::string(107, 'x'), nullptr, "the longest path that fits with its NUL"},
      {std::string(108, 'x'), "socket path must have 1 to 107 bytes", "one byte too long"},
      {"", "socket path must have 1 to 107 bytes", "empty"},
      {std::string("/tmp/a\0b", 8), "socket path holds a NUL byte", "a NUL inside"},
  };
  for (const auto& c : cases) {
    auto address = unix_address(c.path);
    if (c.error == nullptr) {
      ASSERT_TRUE(address) << c.note;
      EXPECT_EQ(address->address.sun_family, AF_UNIX) << c.note;
      EXPECT_EQ(std::string(address->address.sun_path), c.path) << c.note;
      // The terminating NUL is counted: "/tmp/s.sock" has 11 bytes, so with a 2-byte family field
      // the length is 14.
      EXPECT_EQ(address->length, offsetof(sockaddr_un, sun_path) + c.path.size() + 1) << c.note;
    } else {
      ASSERT_FALSE(address) << c.note;
      EXPECT_EQ(address.error().message(), c.error) << c.note;
      EXPECT_EQ(address.error().os_error(), EINVAL) << c.note;
    }
  }
}

TEST(OthersMayChange, OnlyTheUsersOwnFileOrFolderIsTheirsAlone) {
  constexpr uid_t ME = 1000;
  // Rows that differ in one bit or in the owner pin each exception: root may own a folder but not
  // a file, and the sticky bit excuses a folder but not a file.
  static const struct {
    mode_t mode;
    uid_t owner;
    const char* reason;  // null: nobody else may change it
    const char* note;
  } cases[] = {
      {S_IFREG | 0600, ME, nullptr, "own private file"},
      {S_IFREG | 0644, ME, nullptr, "own file others may read"},
      {S_IFREG | 0620, ME, "may be written by group or others", "group may write"},
      {S_IFREG | 0602, ME, "may be written by group or others", "others may write"},
      {S_IFREG | 0600, 1001, "belongs to another user", "another user's file"},
      {S_IFREG | 0600, 0, "belongs to another user", "root's file is not the user's journal"},
      {S_IFREG | 01666, ME, "may be written by group or others", "the sticky bit means nothing on a file"},
      {S_IFDIR | 0755, ME, nullptr, "own folder"},
      {S_IFDIR | 0755, 0, nullptr, "root's folder"},
      {S_IFDIR | 01777, 0, nullptr, "a sticky shared folder such as /tmp"},
      {S_IFDIR | 0777, ME, "may be written by group or others", "own folder anyone may write"},
      {S_IFDIR | 0775, 0, "may be written by group or others", "root's folder a group may write"},
      {S_IFDIR | 0700, 1001, "belongs to another user", "another user's folder"},
      {S_IFDIR | 01777, 1001, "belongs to another user", "another user's sticky folder"},
  };
  for (const auto& c : cases) {
    // The rule looks only at mode and owner, so a zeroed stat with these two set is enough and no
    // real file or second user is needed.
    struct stat st {};
    st.st_mode = c.mode;
    st.st_uid = c.owner;
    const auto reason = others_may_change(st, ME);
    EXPECT_EQ(reason.value_or(""), c.reason ? c.reason : "") << c.note;
  }
}

TEST(SameFile, ALinkOrANewNameIsTheSameFileACopyIsNot) {
  vesk_test::TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
  auto stat_of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
  };
  vesk_test::append_file(a, "same bytes\n");
  vesk_test::append_file(c, "same bytes\n");
  // Identity is taken before any name changes, so later stats are compared with the first file
  // itself, not with whatever `a` names by then.
  const struct stat before = stat_of(a);
  // The hard link must exist before the rename: it keeps the first file alive once `a` is given to
  // another one.
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  EXPECT_TRUE(same_file(before, stat_of(b))) << "a second name";
  ASSERT_EQ(::rename(c.c_str(), a.c_str()), 0);
  EXPECT_FALSE(same_file(before, stat_of(a))) << "another file renamed into the name";
  EXPECT_TRUE(same_file(before, stat_of(b))) << "the first file, under the name it kept";
}

}  // namespace
}  // namespace vesk_tui_core::platform
