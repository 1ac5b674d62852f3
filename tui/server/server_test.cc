// The server in process: what a stop does to appends the journal still holds.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/client.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/json_literal.h"
#include "tests/support/protocol_lines.h"
#include "tests/support/temp_dir.h"
#include "tui-core/platform/fd.h"
#include "tui/server/journal.h"
#include "tui/server/listener.h"
#include "tui/server/printer.h"
#include "tui/server/server.h"

namespace {

using namespace std::chrono_literals;
using vesk_test::eventually;
using vesk_test::TempDir;
using vesk_tui_core::platform::Fd;
using vesk_tui_server::Journal;
using vesk_tui_server::JournalOptions;
using vesk_tui_server::JournalStep;

// Holds one append inside the journal while the server is told to stop, then checks that its
// client still gets an answer. A hook parks the journal at its Written step until `release` is
// set. Meanwhile a second thread runs serve() and the test thread acts as client and as the one
// who stops it. `release` has to be set before the answer is read and the thread joined, since
// both wait on the parked append.
TEST(ServerStop, AnswersTheAppendsTheJournalHoldsBeforeItReturns) {
  TempDir dir;
  std::atomic<bool> release{false};
  std::atomic<int> held{0};
  JournalOptions journal_options;
  journal_options.at_step = [&](JournalStep s) {
    if (s != JournalStep::Written) return;
    ++held;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  auto journal = Journal::open(dir.file("journal.jsonl"), journal_options);
  ASSERT_TRUE(journal) << journal.error().chain();
  auto listener = vesk_tui_server::Listener::bind(dir.file("s.sock"));
  ASSERT_TRUE(listener) << listener.error().chain();
  Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  vesk_tui_server::LinePrinter events(null.get()), notes(null.get());
  vesk_tui_server::ServerOptions options;
  vesk_tui_server::Server server(options, **journal, events, notes);
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  Fd stop_read(stop[0]), stop_write(stop[1]);
  std::atomic<bool> served{false};
  std::thread serving([&] {
    EXPECT_TRUE(server.serve(listener->fd(), stop_read.get()));
    // Set only once serve() has returned, so false means the stop is still in progress.
    served = true;
  });

  vesk_test::Client client(dir.file("s.sock"));
  ASSERT_TRUE(client.send(vesk_test::request_line("request_1", "mutation_1", vesk_test::sample_event())));
  // Without this wait the stop could come before the request was read, and close_all() would shut
  // the connection down unanswered.
  ASSERT_TRUE(eventually([&] { return held == 1; })) << "the append's group is written, not yet synced";
  ASSERT_EQ(::write(stop_write.get(), "x", 1), 1);
  // Gives serve() time to wake and reach its wait for the journal; checked at once, `served` would
  // be false whatever the stop does.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(served) << "the stop waits for the append the journal holds";
  release = true;
  const std::string answer = client.read_line();
  // Joined before the next ASSERT, which leaves the test on failure: destroying a joinable thread
  // terminates the process.
  serving.join();
  ASSERT_FALSE(answer.empty()) << "the client was answered, not cut off by the stop";
  auto response = vesk_test::json(answer);
  EXPECT_EQ(vesk_test::compact_at(response.root(), {"ok"}), "true") << answer;
  EXPECT_EQ(vesk_test::text_at(response.root(), {"result", "value", "sequence"}), "1");
  EXPECT_EQ(vesk_test::read_lines(dir.file("journal.jsonl")).size(), 1u);
}

}  // namespace
