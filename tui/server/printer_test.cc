/*
 * Runs LinePrinter against real pipes whose reader is live, absent from the start, or absent until
 * the printer has stopped. Every case balances the same account: lines that came out of the pipe,
 * or were accepted, against what take_dropped() reports. Since that call resets the count, its
 * order relative to print() and stop() matters.
 */
#include "tui/server/printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/pipe.h"

namespace {

using namespace std::chrono_literals;
using vesk_tui_server::LinePrinter;

using vesk_test::Pipe;

std::string numbered_line(int i) { return "line " + std::to_string(i) + "\n"; }

TEST(LinePrinter, ALiveReaderGetsEveryLineInOrder) {
  Pipe pipe;
  ASSERT_TRUE(pipe.valid());
  std::string expected, received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe.read_end.get(), buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  {
    LinePrinter printer(pipe.write_end.get(), 1 << 20);
    for (int i = 0; i < 5000; ++i) {
      expected += numbered_line(i);
      EXPECT_TRUE(printer.print(numbered_line(i))) << i;
    }
    printer.stop(10s);
    EXPECT_EQ(printer.take_dropped(), 0u);
  }
  // Closing the write end is what makes the reader's read() return 0. Joining before this would
  // wait forever.
  pipe.write_end.reset();
  reader.join();
  EXPECT_EQ(received, expected);
}

TEST(LinePrinter, AStreamNobodyReadsCostsDroppedLinesNeverAWait) {
  Pipe pipe;
  ASSERT_TRUE(pipe.valid());
  pipe.fill();
  LinePrinter printer(pipe.write_end.get(), 64);
  int accepted = 0;
  // The 100 lines come to 10 * 7 + 90 * 8 = 790 bytes, far over the 64-byte bound.
  for (int i = 0; i < 100; ++i) accepted += printer.print(numbered_line(i)) ? 1 : 0;
  EXPECT_GT(accepted, 0) << "the queue takes what fits";
  EXPECT_LT(accepted, 100) << "a 64-byte queue cannot hold 100 lines";
  EXPECT_EQ(printer.take_dropped(), static_cast<std::uint64_t>(100 - accepted));
  EXPECT_EQ(printer.take_dropped(), 0u) << "each drop is reported once";
  printer.stop(50ms);
  EXPECT_EQ(printer.take_dropped(), static_cast<std::uint64_t>(accepted)) << "the queued lines never got out";
  EXPECT_FALSE(printer.print("late\n")) << "a stopped printer prints nothing";
}

TEST(LinePrinter, ALineCutOffByAStallIsCountedDroppedAndOnlyThose) {
  Pipe pipe;
  ASSERT_TRUE(pipe.valid());
  // A small pipe that nobody reads: a burst goes out in one write and stalls part way in a line.
  ASSERT_GT(::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096), 0);
  LinePrinter printer(pipe.write_end.get(), 1 << 20);
  constexpr int LINES = 1000;
  // The lines total 70 + 720 + 8100 = 8890 bytes, about twice what a 4096-byte pipe holds, so the
  // stream must stall.
  for (int i = 0; i < LINES; ++i) ASSERT_TRUE(printer.print(numbered_line(i)));
  std::this_thread::sleep_for(100ms);
  printer.stop(50ms);
  const std::uint64_t dropped = printer.take_dropped();
  // Closed before draining, so that the read loop below meets the end of the stream.
  pipe.write_end.reset();
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe.read_end.get(), buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  const auto whole = static_cast<std::uint64_t>(std::count(received.begin(), received.end(), '\n'));
  EXPECT_GT(whole, 0u);
  EXPECT_EQ(whole + dropped, static_cast<std::uint64_t>(LINES)) << "each line is out whole or counted as dropped";
  EXPECT_NE(received.back(), '\n') << "the stall came inside a line, which is counted as dropped";
}

}  // namespace
