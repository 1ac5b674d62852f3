/*
 * Tests the Unix stream against real kernel sockets: timeout conversion, timeouts, transfer,
 * cloning, shutdown and connect failures. Most cases use a connected pair without a path or
 * server. Timeouts are read back from the socket, so the tests see what the kernel holds rather
 * than what was asked for. The last case fills a listener's queue to make a connect run out of
 * time.
 */
#include "tui-core/platform/transport/unix_stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/unix_socket.h"

namespace vesk_tui_core::platform::transport {
namespace {

using std::chrono::nanoseconds;

// Each end owns its descriptor, so dropping one stream closes that end and the other sees its peer
// gone.
std::pair<std::unique_ptr<UnixStream>, std::unique_ptr<UnixStream>> socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {std::make_unique<UnixStream>(Fd(fds[0])), std::make_unique<UnixStream>(Fd(fds[1]))};
}

// `option` picks the direction: SO_RCVTIMEO for reads, SO_SNDTIMEO for writes. Two zeros mean no
// limit.
timeval socket_timeout(const UnixStream& s, int option) {
  timeval tv{};
  socklen_t len = sizeof tv;
  EXPECT_EQ(::getsockopt(s.fd(), SOL_SOCKET, option, &tv, &len), 0);
  return tv;
}

TEST(DurationToTimeval, RoundsAndClamps) {
  // The largest duration is 9223372036854775807 ns: 9223372036 whole seconds, then 854775 us, with
  // the last 807 ns dropped.
  static const struct {
    nanoseconds in;
    long long sec;
    long long usec;
    const char* note;
  } cases[] = {
      {nanoseconds(1), 0, 1, "below a microsecond becomes one"},
      {nanoseconds(999), 0, 1, "still below a microsecond"},
      {nanoseconds(1999), 0, 1, "sub-microsecond rest dropped"},
      {nanoseconds(2'500'000'000), 2, 500000, "seconds and microseconds"},
      {nanoseconds(1'000'000'000), 1, 0, "whole second"},
      {nanoseconds::max(), static_cast<long long>(nanoseconds::max().count() / 1'000'000'000), 854775, "largest"},
  };
  for (const auto& c : cases) {
    timeval tv{};
    duration_to_timeval(c.in, tv);
    EXPECT_EQ(tv.tv_sec, c.sec) << c.note;
    EXPECT_EQ(tv.tv_usec, c.usec) << c.note;
  }
}

TEST(UnixStream, ZeroTimeoutIsRefusedAndLeavesTheSocketUnchanged) {
  auto [a, b] = socket_pair();
  // A recognisable 1.5 s is set first, so that a refused zero that still reached the socket would
  // show up as 0 s and 0 us.
  ASSERT_TRUE(a->set_read_timeout(nanoseconds(1'500'000'000)));
  auto refused = a->set_read_timeout(nanoseconds(0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "cannot set a 0 duration timeout");
  EXPECT_EQ(refused.error().os_error(), EINVAL);
  EXPECT_FALSE(a->set_write_timeout(nanoseconds(0)));
  timeval tv = socket_timeout(*a, SO_RCVTIMEO);
  EXPECT_EQ(tv.tv_sec, 1);
  EXPECT_EQ(tv.tv_usec, 500000);
  // No duration is the accepted way to lift the limit, unlike the zero refused above.
  ASSERT_TRUE(a->set_read_timeout(std::nullopt));
  tv = socket_timeout(*a, SO_RCVTIMEO);
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 0);
}

TEST(UnixStream, ExpiredReadTimeoutIsWouldBlock) {
  // `b` has to stay open though it is never used: with the peer closed, the read would report end
  // of stream at once instead of timing out.
  auto [a, b] = socket_pair();
  ASSERT_TRUE(a->set_read_timeout(nanoseconds(20'000'000)));
  char buf[4];
  auto r = a->read(buf, sizeof buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().os_error() == EAGAIN || r.error().os_error() == EWOULDBLOCK);
}

TEST(UnixStream, ReadsWritesClonesAndShutsDown) {
  auto [a, b] = socket_pair();
  ASSERT_EQ(*a->write("hi", 2), 2u);
  ASSERT_TRUE(a->flush());
  char buf[8];
  // Both bytes are already queued when the write returns, so a single read gets them together.
  ASSERT_EQ(*b->read(buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "hi");

  auto clone = a->try_clone_box();
  ASSERT_TRUE(clone);
  // Numbers 0 to 2 belong to the standard streams, and a clone must never land there. The next
  // check makes sure it is not inherited across exec.
  EXPECT_GE(static_cast<UnixStream&>(**clone).fd(), 3);
  EXPECT_NE(::fcntl(static_cast<UnixStream&>(**clone).fd(), F_GETFD) & FD_CLOEXEC, 0);
  // Bytes written through the clone reach the same peer, which shows that it is the same
  // connection.
  ASSERT_EQ(*(*clone)->write("x", 1), 1u);
  ASSERT_EQ(*b->read(buf, sizeof buf), 1u);

  ASSERT_TRUE(a->shutdown(ShutdownHow::Write));
  clone->reset();
  // `a` itself is still open here, so the end of stream comes from the shutdown and not from
  // closing its descriptor.
  EXPECT_EQ(*b->read(buf, sizeof buf), 0u);  // end of stream after the writer half is shut
}

TEST(UnixStream, WriteToAClosedPeerIsAnErrorNotSigpipe) {
  auto [a, b] = socket_pair();
  b.reset();
  auto r = a->write("x", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_error(), EPIPE);
}

TEST(UnixStream, ConnectRefusesPathsThatDoNotFitAnAddress) {
  // The first path is 8 bytes long and fails only for its NUL; the second has 205 bytes, well over
  // the 107 allowed.
  static const struct {
    std::string path;
    const char* note;
  } cases[] = {
      {std::string("/tmp/a\0b", 8), "NUL byte"},
      {"/tmp/" + std::string(200, 'x'), "longer than the address"},
  };
  for (const auto& c : cases) {
    auto r = UnixStream::connect(c.path);
    ASSERT_FALSE(r) << c.note;
    EXPECT_EQ(r.error().os_error(), EINVAL) << c.note;
  }
  // This path is well formed, so it passes the address check and the error comes from the connect
  // itself.
  auto missing = UnixStream::connect("/nonexistent-dir/vesk.sock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

TEST(UnixStream, ConnectWithATimeoutGivesUpOnAServerThatAcceptsNoMore) {
  using namespace std::chrono_literals;
  vesk_test::TempDir dir;
  const std::string path = dir.file("s.sock");
  auto listener = vesk_test::listen_unix(path, 0);
  ASSERT_TRUE(listener) << listener.error().chain();
  // Nobody accepts: once the backlog is full, a connect without a timeout would wait for ever.
  std::vector<std::unique_ptr<UnixStream>> waiting;
  std::optional<Error> refused;
  // Sixteen tries bound the test if the queue never fills; the check after the loop then reports
  // it.
  for (int i = 0; i < 16 && !refused; ++i) {
    auto connected = UnixStream::connect(path, 50ms);
    if (connected) {
      // Streams that connected are kept because the first one's send timeout is read back below.
      waiting.push_back(std::move(*connected));
    } else {
      refused = connected.error();
    }
  }
  ASSERT_TRUE(refused) << "the backlog never filled";
  EXPECT_EQ(refused->os_error(), EAGAIN) << refused->chain();
  ASSERT_FALSE(waiting.empty());
  const timeval kept = socket_timeout(*waiting.front(), SO_SNDTIMEO);
  EXPECT_EQ(kept.tv_sec, 0);
  // The kernel keeps it in clock ticks, rounded up.
  EXPECT_GE(kept.tv_usec, 50000) << "writes keep the connect's timeout";
  // The upper bound leaves room for that rounding: at 250 ticks a second, 50 ms is 12.5 ticks,
  // kept as 13 and read back as 52000 us.
  EXPECT_LT(kept.tv_usec, 60000) << "writes keep the connect's timeout";
}

}  // namespace
}  // namespace vesk_tui_core::platform::transport
