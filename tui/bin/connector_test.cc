/*
 * Runs connect_before against real Unix sockets in temporary directories, covering success,
 * immediate failures, unusual paths and both ways of running out of time. The checks look at the
 * retryable flag and the error text, and the two deadline tests also count the process's threads
 * to see whether a connector was started or left behind.
 */
#include "tui/bin/connector.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/unix_socket.h"

namespace vesk_tui_hook {
namespace {

using namespace std::chrono_literals;

using vesk_test::TempDir;
using vesk_tui_core::platform::Fd;

// A listening socket at `path`; closed with the object.
struct Listener {
  Fd fd;
  Listener(const std::string& path, int backlog) {
    // Reported with EXPECT because fatal gtest assertions cannot be used in a constructor; on
    // failure fd keeps its default value.
    auto listening = vesk_test::listen_unix(path, backlog);
    EXPECT_TRUE(listening) << listening.error().chain();
    if (listening) fd = std::move(*listening);
  }
};

// Linux lists one entry per thread in /proc/self/task; names starting with a dot are skipped,
// which drops "." and "..". Gives 0 if the directory cannot be opened.
int thread_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

TEST(ConnectBefore, ConnectsToAListeningSocket) {
  TempDir dir;
  const std::string path = dir.path() + "/s.sock";
  Listener listener(path, 4);
  auto stream = connect_before(path, Clock::now() + 1s);
  ASSERT_TRUE(stream) << stream.error().error.chain();
  ASSERT_EQ(*(*stream)->write("x", 1), 1u);
}

TEST(ConnectBefore, MissingAndRefusedSocketsFailAtOnceNotRetryable) {
  TempDir dir;
  const std::string missing = dir.path() + "/missing.sock";
  auto r = connect_before(missing, Clock::now() + 1s);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().retryable);
  EXPECT_EQ(r.error().error.chain(), "connect to " + missing + ": " + std::strerror(ENOENT));

  const std::string refused = dir.path() + "/refused.sock";
  { Listener gone(refused, 1); }  // the file stays, nobody listens
  r = connect_before(refused, Clock::now() + 1s);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().retryable);
  EXPECT_EQ(r.error().error.chain(), "connect to " + refused + ": " + std::strerror(ECONNREFUSED));
}

TEST(ConnectBefore, InvalidPathsAreNotRetryable) {
  // The length is passed because the text holds a NUL: "/tmp/a" is 6 bytes, the NUL and "b" make
  // 8. Without it the string would end at the NUL.
  auto r = connect_before(std::string("/tmp/a\0b", 8), Clock::now() + 1s);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().retryable);
  // 205 bytes, more than the 108 that a Unix socket address holds on Linux.
  r = connect_before("/tmp/" + std::string(200, 'x'), Clock::now() + 1s);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().retryable);
}

TEST(ConnectBefore, NonUtf8PathIsUsedUnchangedAndShownWithReplacementCharacters) {
  TempDir dir;
  // The byte 0xff cannot occur in valid UTF-8, so the display text has to differ from the path.
  const std::string path = dir.path() + "/s\xff.sock";
  {
    Listener listener(path, 4);
    EXPECT_TRUE(connect_before(path, Clock::now() + 1s));
  }
  ::unlink(path.c_str());
  // With the file gone the connect fails, which is what brings the path into a message; EF BF BD
  // below is U+FFFD, the replacement character.
  auto r = connect_before(path, Clock::now() + 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.message(), "connect to " + dir.path() + "/s\xEF\xBF\xBD.sock");
}

TEST(ConnectBefore, PassedDeadlineFailsWithoutStartingAThread) {
  const int before = thread_count();
  auto r = connect_before("/tmp/whatever.sock", Clock::now() - 1ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().retryable);
  EXPECT_EQ(r.error().error.chain(), "journal append deadline expired");
  EXPECT_EQ(thread_count(), before);
}

TEST(ConnectBefore, BlockedConnectTimesOutAndLeavesOneDetachedThread) {
  TempDir dir;
  const std::string path = dir.path() + "/full.sock";
  Listener listener(path, 0);
  // Fill the accept queue so that the next connect blocks.
  std::vector<Fd> fillers;
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, so that a full queue makes the filler fail and ends the loop instead of
    // hanging the test.
    auto filler = vesk_test::connect_unix(path, SOCK_NONBLOCK);
    if (!filler) break;
    fillers.push_back(std::move(*filler));
  }
  // Counted after the queue is filled and just before the call, so a rise of one can be put down
  // to the connector.
  const int before = thread_count();
  const auto start = Clock::now();
  auto r = connect_before(path, start + 200ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().retryable);
  EXPECT_EQ(r.error().error.chain(), "connect to " + path + " timed out");
  // Allows 10 ms less than the 200 ms asked for, to leave some slack in timing.
  EXPECT_GE(Clock::now() - start, 190ms);
  EXPECT_EQ(thread_count(), before + 1);  // the connector, still blocked, detached
  // Closing the listener lets the detached connect return; its outcome is discarded.
  fillers.clear();
}

}  // namespace
}  // namespace vesk_tui_hook
