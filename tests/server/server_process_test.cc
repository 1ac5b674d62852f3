// The journal server run as a child process on a temporary socket, seen from a client.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/client.h"
#include "tests/support/files.h"
#include "tests/support/json_literal.h"
#include "tests/support/protocol_lines.h"
#include "tests/support/server_process.h"
#include "tests/support/small_disk.h"
#include "tests/support/unix_socket.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/text.h"

namespace {

using namespace std::chrono_literals;
using vesk_test::Client;
using vesk_test::compact_at;
using vesk_test::read_file;
using vesk_test::read_lines;
using vesk_test::request_line;
using vesk_test::sample_event;
using vesk_test::ServerProcess;
using vesk_test::set_at;
using vesk_test::TempDir;
using vesk_test::text_at;
using vesk_tui_core::JsonDocument;

// Gives back an empty document on an empty line, since back() on an empty string is undefined. The
// checks are EXPECT and not ASSERT because ASSERT returns without a value and so compiles only in
// void functions; the caller's own checks then fail on the missing members.
JsonDocument parse_response(const std::string& line) {
  EXPECT_FALSE(line.empty()) << "no response line";
  if (line.empty()) return JsonDocument();
  EXPECT_EQ(line.back(), '\n');
  return vesk_test::json(line);
}

// The loop counter i serves three purposes: it makes the request and its key unique, it is the
// sequence the server must hand out, and it is the number of lines the journal must hold by then.
// A fresh directory is needed for this, as numbering starts at 1 only on an empty journal.
TEST(JournalServer, RecordIsInTheJournalWhenTheAcknowledgementArrives) {
  TempDir dir;
  ServerProcess server(dir);
  ASSERT_TRUE(server.ready()) << server.err();
  for (int i = 1; i <= 3; ++i) {
    std::string key = "mutation_" + std::to_string(i);
    JsonDocument response = parse_response(vesk_test::exchange(server.socket(), request_line("request_" + std::to_string(i), key, sample_event())));
    ASSERT_EQ(compact_at(response.root(), {"ok"}), "true") << vesk_tui_core::to_compact(response.root());
    EXPECT_EQ(text_at(response.root(), {"id"}), "request_" + std::to_string(i));
    EXPECT_EQ(text_at(response.root(), {"protocol"}), "vesk.protocol/2");
    EXPECT_EQ(text_at(response.root(), {"type"}), "response");
    EXPECT_EQ(text_at(response.root(), {"result", "value", "sequence"}), std::to_string(i));
    EXPECT_EQ(compact_at(response.root(), {"result", "replayed"}), "false");
    // Read right after the acknowledgement: the record must already be in the file.
    auto lines = read_lines(server.journal());
    // ASSERT, because lines.back() below is undefined on an empty vector. At i = 2 the file must
    // hold exactly two lines, so a record written twice fails here as well as a late one.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(i));
    JsonDocument record = vesk_test::json(lines.back());
    EXPECT_EQ(text_at(record.root(), {"idempotency_key"}), key);
    EXPECT_EQ(text_at(record.root(), {"sequence"}), std::to_string(i));
  }
  // Looked for as a substring, since standard output also holds the lines of the first two events.
  // The closing line feed in the pattern pins the end of the line, so extra text after the subject
  // would fail.
  EXPECT_NE(server.out().find("#3 agent.turn.completed claude-code/Stop agent_tree=agenttree_4b08c1afb167544ab76ca333a39aea1d\n"),
            std::string::npos)
      << server.out();
}

TEST(JournalServer, EventLinesShowClientTextWithControlCharactersEscaped) {
  TempDir dir;
  ServerProcess server(dir);
  ASSERT_TRUE(server.ready()) << server.err();
  JsonDocument event = sample_event();
  // The literal is split before "evil" because a hex escape takes every hex digit that follows:
  // unsplit, \xAEe would be read as one escape. The bytes E2 80 AE are the UTF-8 form of U+202E,
  // which is how the expected line below spells it.
  set_at(event, {"payload", "native_event"}, "Stop\x1b[2J\xE2\x80\xAE" "evil");  // clear screen, right-to-left override
  set_at(event, {"subjects", "0", "id"}, "tree\x07\"quoted\"");
  JsonDocument response =
      parse_response(vesk_test::exchange(server.socket(), request_line("request_1", "mutation_1", event.root())));
  ASSERT_EQ(compact_at(response.root(), {"ok"}), "true") << vesk_tui_core::to_compact(response.root());
  EXPECT_NE(server.out().find("#1 agent.turn.completed claude-code/Stop\\u{1b}[2J\\u{202e}evil "
                              "agent_tree=tree\\u{7}\"quoted\"\n"),
            std::string::npos)
      << server.out();
}

TEST(JournalServer, RepeatedIdempotencyKeyIsReplayedAlsoAcrossARestart) {
  TempDir dir;
  // Built once and sent three times, so the request id, the key and the event are byte for byte
  // the same on each send.
  const std::string line = request_line("request_1", "mutation_1", sample_event().root());
  {
    // The inner block destroys this server before the next one is built on the same directory.
    // What the second server knows of the key can then come only from the files left there.
    ServerProcess server(dir);
    ASSERT_TRUE(server.ready());
    JsonDocument first = parse_response(vesk_test::exchange(server.socket(), line));
    JsonDocument second = parse_response(vesk_test::exchange(server.socket(), line));
    ASSERT_EQ(compact_at(first.root(), {"ok"}), "true");
    ASSERT_EQ(compact_at(second.root(), {"ok"}), "true");
    // Only the value member is compared. The whole results must differ, because replayed is false
    // on a first append and true on a repeat.
    EXPECT_EQ(compact_at(second.root(), {"result", "value"}), compact_at(first.root(), {"result", "value"}));
    EXPECT_EQ(compact_at(second.root(), {"result", "replayed"}), "true");
  }
  ServerProcess restarted(dir);
  ASSERT_TRUE(restarted.ready()) << restarted.err();
  JsonDocument third = parse_response(vesk_test::exchange(restarted.socket(), line));
  // A server that had lost the key would append again and answer with sequence 2.
  EXPECT_EQ(text_at(third.root(), {"result", "value", "sequence"}), "1");
  EXPECT_EQ(compact_at(third.root(), {"result", "replayed"}), "true");
  EXPECT_EQ(read_lines(restarted.journal()).size(), 1u) << "a replay appends nothing";
}

TEST(JournalServer, EventBreakingTheCatalogTypeIsAValidationErrorAndServingGoesOn) {
  TempDir dir;
  ServerProcess server(dir);
  ASSERT_TRUE(server.ready());
  JsonDocument bad = sample_event();
  // Replaces the whole subjects list with one entry whose id is empty. The error names the list as
  // its field, params.event.subjects, and not the entry or its id.
  set_at(bad, {"subjects"}, vesk_test::json(R"([{"id":"","kind":"terminal"}])").root());
  JsonDocument response =
      parse_response(vesk_test::exchange(server.socket(), request_line("request_bad", "mutation_bad", bad.root())));
  EXPECT_EQ(compact_at(response.root(), {"ok"}), "false");
  EXPECT_EQ(text_at(response.root(), {"id"}), "request_bad");
  EXPECT_EQ(text_at(response.root(), {"error", "code"}), "validation.invalid");
  EXPECT_EQ(compact_at(response.root(), {"error", "retryable"}), "false");
  EXPECT_EQ(text_at(response.root(), {"error", "details", "field"}), "params.event.subjects");
  EXPECT_TRUE(read_lines(server.journal()).empty());

  // Sent to the same server process, so it shows both that the refusal did not end serving and
  // that the number was not used up: the first good event still gets 1.
  JsonDocument good = parse_response(vesk_test::exchange(server.socket(), request_line("request_ok", "mutation_ok", sample_event().root())));
  EXPECT_EQ(compact_at(good.root(), {"ok"}), "true");
  EXPECT_EQ(text_at(good.root(), {"result", "value", "sequence"}), "1") << "a refused request takes no sequence";
}

TEST(JournalServer, BadLinesAndSilentClientsCostOnlyTheirConnection) {
  TempDir dir;
  // The whole 4 MiB line must arrive within the read timeout: 400 ms was too short on a loaded
  // machine, and the silent client is still closed long before the wait for it below ends.
  ServerProcess server(dir, {"--read-timeout-ms", "2000"});
  ASSERT_TRUE(server.ready());
  // Connects first, sends nothing and stays open until the end of the test. Each exchange below
  // therefore runs while this connection is waiting or has just timed out.
  Client silent(server.socket());
  ASSERT_TRUE(silent.connected());

  // The object breaks off after the colon, so there is no id to send back.
  JsonDocument not_json = parse_response(vesk_test::exchange(server.socket(), "{\"id\":\n"));
  EXPECT_EQ(text_at(not_json.root(), {"error", "code"}), "validation.invalid");
  EXPECT_TRUE(vesk_test::at(not_json.root(), {"id"}).is_null());
  // Tells an id member that is present and null from one that is left out; the null check above
  // does not settle that by itself.
  EXPECT_NE(vesk_tui_core::json_member(not_json.root(), "id"), nullptr) << "answered with id null";

  {
    Client oversized(server.socket());
    // The line is 4194304 blanks plus three bytes, 4194307 in all, so it is over the limit. It is
    // sent from a second thread because a send this large can block once the socket buffers are
    // full, and the response must be read meanwhile. The thread uses the client by reference and
    // must be joined before the block ends.
    std::thread writer([&] { oversized.send(std::string(4194304, ' ') + "{}\n"); });
    JsonDocument response = parse_response(oversized.read_line());
    writer.join();
    EXPECT_EQ(text_at(response.root(), {"error", "details", "reason"}), "request line exceeds 4194304 bytes");
  }
  {
    Client cut(server.socket());
    ASSERT_TRUE(cut.send("{\"id\":\"request_cut\""));  // closed mid-line
  }
  // A line of exactly 4 MiB with its line feed is still read: it is refused only as not JSON.
  JsonDocument at_limit = parse_response(vesk_test::exchange(server.socket(), std::string(4194303, ' ') + "\n"));
  // The reason text tells the two refusals apart: this line of 4194303 blanks and a line feed is
  // exactly 4194304 bytes, so it passes the length check and fails only in the parser.
  EXPECT_NE(text_at(at_limit.root(), {"error", "details", "reason"}).find("not JSON"), std::string::npos);

  JsonDocument ok = parse_response(vesk_test::exchange(server.socket(), request_line("request_1", "mutation_1", sample_event().root())));
  EXPECT_EQ(compact_at(ok.root(), {"ok"}), "true") << "served while a silent client holds its connection";
  // The wait of 3 s is longer than the 2000 ms read timeout, which has been running since the
  // client connected above. Shortening the wait below the timeout could make this fail on a fast
  // machine.
  EXPECT_TRUE(silent.closed_by_server(3s)) << "the silent connection is closed after the read timeout";
  // Five requests were sent whole or in part, and only the last one was valid, so one record is
  // all there may be.
  EXPECT_EQ(read_lines(server.journal()).size(), 1u);
}

TEST(JournalServer, ARequestLineThatComesInPiecesIsReadWhole) {
  TempDir dir;
  ServerProcess server(dir);
  ASSERT_TRUE(server.ready());
  const std::string line = request_line("request_p", "mutation_p", sample_event());
  // Cut after the first byte, in the middle, before the line feed: the server may take the first
  // piece as the connection is accepted and must keep it for the rest.
  const std::size_t cuts[] = {1, line.size() / 2, line.size() - 1};
  std::uint64_t expected = 0;
  for (std::size_t cut : cuts) {
    // The cut position goes into the id and the key, which makes each round a new request. With
    // one shared key the second and third rounds would be replays and would all answer with
    // sequence 1.
    const std::string id = "request_" + std::to_string(cut), key = "mutation_" + std::to_string(cut);
    const std::string whole = request_line(id, key, sample_event());
    Client client(server.socket());
    ASSERT_TRUE(client.send(whole.substr(0, cut)));
    // Without the pause both sends could be waiting in the socket together, and the server might
    // read them as one piece, which would test nothing.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(client.send(whole.substr(cut)));
    JsonDocument response = parse_response(client.read_line());
    EXPECT_EQ(compact_at(response.root(), {"ok"}), "true") << "cut at " << cut;
    // The increment inside the macro is fine, as EXPECT_EQ evaluates each argument once. The three
    // rounds expect 1, 2 and 3.
    EXPECT_EQ(text_at(response.root(), {"result", "value", "sequence"}), std::to_string(++expected)) << "cut at " << cut;
  }
  const auto records = read_lines(server.journal());
  ASSERT_EQ(records.size(), std::size(cuts));
  // Records are in the order of the cuts, so index 1 is the request cut in the middle. The size
  // check above must be an ASSERT to make this index valid.
  EXPECT_EQ(text_at(vesk_test::json(records[1]).root(), {"idempotency_key"}), "mutation_" + std::to_string(cuts[1]));
}

TEST(JournalServer, ConcurrentClientsGetDistinctSequences) {
  TempDir dir;
  ServerProcess server(dir);
  ASSERT_TRUE(server.ready());
  constexpr int clients = 24;
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never reallocates. That is why no lock is needed; the strings are read only after every thread
  // is joined.
  std::vector<std::string> responses(clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    // i is captured by value because the loop changes it while earlier threads may still be
    // running.
    threads.emplace_back([&, i] {
      responses[i] = vesk_test::exchange(server.socket(), request_line("request_" + std::to_string(i),
                                                            "mutation_" + std::to_string(i), sample_event()));
    });
  }
  for (auto& t : threads) t.join();
  // A set drops duplicates, so two clients given the same number would leave at most 23 entries
  // instead of 24. The order in which clients get their numbers is left open.
  std::set<std::string> sequences;
  for (const std::string& r : responses) sequences.insert(text_at(parse_response(r).root(), {"result", "value", "sequence"}));
  EXPECT_EQ(sequences.size(), static_cast<std::size_t>(clients));
  EXPECT_EQ(read_lines(server.journal()).size(), static_cast<std::size_t>(clients));
}

TEST(JournalServer, StopsCleanlyOnSignalAndRemovesItsSocket) {
  // Each signal gets a new directory and a new server, so the second round cannot pass on what the
  // first one left behind.
  for (int signal : {SIGTERM, SIGINT}) {
    TempDir dir;
    ServerProcess server(dir);
    ASSERT_TRUE(server.ready());
    Client idle(server.socket());  // an open connection must not hold the stop up
    ASSERT_EQ(compact_at(parse_response(vesk_test::exchange(server.socket(),
                                                            request_line("request_1", "mutation_1", sample_event().root())))
                             .root(),
                         {"ok"}),
              "true");
    // The exit status must be 0, which sets a requested stop apart from a refusal to start, where
    // these tests expect 2.
    EXPECT_EQ(server.stop(signal), 0) << strsignal(signal) << "\n" << server.err();
    EXPECT_NE(::access(server.socket().c_str(), F_OK), 0) << strsignal(signal) << ": socket left behind";
    EXPECT_EQ(read_lines(server.journal()).size(), 1u);
  }
}

TEST(JournalServer, StaleSocketIsReplacedAndALiveOneRefused) {
  TempDir dir;
  // A socket file nobody listens on, as a crashed server leaves it.
  const auto stale = vesk_test::leave_stale_socket(dir.file("s.sock"));
  ASSERT_TRUE(stale) << stale.error().chain();
  ServerProcess server(dir);
  ASSERT_TRUE(server.ready()) << server.err();
  struct stat st {};
  ASSERT_EQ(::stat(server.socket().c_str(), &st), 0);
  // The mask drops the file type bits that stat puts in st_mode, leaving only the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the socket is owner-only";

  TempDir other;
  // Shares dir, and with it the socket path, but has a journal of its own in another directory, so
  // the socket is the only thing the two servers can clash over. The last argument is false
  // wherever the server is expected to exit; those tests call wait_exit in place of ready.
  ServerProcess second(dir, {"--journal", other.file("j")}, false);
  EXPECT_EQ(second.wait_exit(10s), 2);
  EXPECT_NE(second.err().find("a server is already listening on"), std::string::npos) << second.err();
  EXPECT_EQ(compact_at(parse_response(vesk_test::exchange(server.socket(),
                                                          request_line("request_1", "mutation_1", sample_event().root())))
                           .root(),
                       {"ok"}),
            "true")
      << "the first server keeps its socket";
}

TEST(JournalServer, RefusesToStartWhereTheSocketWouldBeUnsafe) {
  const struct {
    std::string socket_name;  // relative to the test directory
    mode_t dir_mode;
    std::string message;
    std::string note;
  } cases[] = {
      {"plain-file", 0700, "exists and is not a socket", "a regular file at the socket path"},
      {"open/s.sock", 0755, "is open to group or others", "a socket directory others can enter"},
      {std::string(120, 'x'), 0700, "socket path must have 1 to 107 bytes", "a path too long for sun_path"},
  };
  // Every case sets up both the plain file and the directory "open", though it uses at most one of
  // them. The mode is applied only to "open", so it matters in the second case alone. The third
  // name is 120 bytes before the directory is even added, past the limit of 107.
  for (const auto& c : cases) {
    TempDir dir;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the server starts.
    std::ofstream(dir.file("plain-file")) << "keep me";
    ::mkdir(dir.file("open").c_str(), 0700);
    ::chmod(dir.file("open").c_str(), c.dir_mode);
    ServerProcess server(dir, {"--socket", dir.file(c.socket_name)}, false);
    EXPECT_EQ(server.wait_exit(10s), 2) << c.note;
    EXPECT_NE(server.err().find(c.message), std::string::npos) << c.note << ": " << server.err();
    // A stale socket may be replaced, but a regular file at that path must survive with its
    // content intact.
    EXPECT_EQ(read_file(dir.file("plain-file")), "keep me") << c.note;
  }
}

TEST(JournalServer, StartsOnlyOnAJournalAndSaysWhenOthersMayReadIt) {
  const struct {
    std::string content;
    mode_t mode;
    // This one value steers the test: -1 has the server started as one that will serve, then
    // stopped with a signal and expected to exit with 0. Other values are the status it must exit
    // with by itself.
    int exit_status;  // -1: still serving
    std::string err;  // part of standard error
    std::string note;
  } cases[] = {
      {"", 0644, -1, "journal.jsonl is open to group or others (mode 0644); its records hold agent data\n",
       "an empty journal others may read"},
      {"", 0600, -1, "listening on", "an owner-only journal"},
      {"meeting notes, no line feed", 0600, 2, "holds no complete line, so it does not read as a journal",
       "a file that is not a journal"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::ofstream(dir.file("journal.jsonl")) << c.content;
    ::chmod(dir.file("journal.jsonl").c_str(), c.mode);
    ServerProcess server(dir, {}, c.exit_status == -1);
    if (c.exit_status == -1) {
      ASSERT_TRUE(server.ready()) << c.note << ": " << server.err();
      EXPECT_EQ(server.stop(SIGTERM), 0) << c.note;
    } else {
      EXPECT_EQ(server.wait_exit(10s), c.exit_status) << c.note;
    }
    EXPECT_NE(server.err().find(c.err), std::string::npos) << c.note << ": " << server.err();
    // The warning must appear exactly when group or others have some permission bit: 0644 & 077 is
    // 044, so it is expected, while 0600 & 077 is 0, so it must be missing.
    EXPECT_EQ(server.err().find("open to group or others") != std::string::npos, (c.mode & 077) != 0) << c.note;
    // Starting, stopping or refusing must neither write to the file nor change its mode. The
    // server warns about a readable journal but does not tighten it.
    EXPECT_EQ(read_file(dir.file("journal.jsonl")), c.content) << c.note;
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("journal.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.note;
  }
}

// Another user who makes the journal first, or may write it, would read every record and could
// forge some: the server refuses such a journal, and warns of a folder where it could be swapped.
TEST(JournalServer, RefusesAJournalOthersMayWriteAndWarnsOfAFolderTheyMayWrite) {
  static const struct {
    mode_t mode;
    bool give_away;
    const char* err;
  } refused[] = {
      {0666, false, "may be written by group or others, who could read and forge its records"},
      {0620, false, "may be written by group or others, who could read and forge its records"},
      {0600, true, "belongs to another user, who could read and forge its records"},
  };
  for (const auto& c : refused) {
    // Skips only the case that needs chown; the two mode cases still run without root.
    if (c.give_away && ::geteuid() != 0) continue;  // only root can give a file away
    TempDir dir;
    std::ofstream(dir.file("journal.jsonl")) << "";
    // Set explicitly because the mode a new file gets depends on the umask.
    ASSERT_EQ(::chmod(dir.file("journal.jsonl").c_str(), c.mode), 0);
    if (c.give_away) {
      // Any id other than the server's own would do. With mode 0600 the permissions are in order,
      // so the owner is the only ground for refusal.
      ASSERT_EQ(::chown(dir.file("journal.jsonl").c_str(), 65534, 65534), 0);
    }
    ServerProcess server(dir, {}, false);
    EXPECT_EQ(server.wait_exit(10s), 2) << c.err;
    EXPECT_NE(server.err().find(c.err), std::string::npos) << server.err();
  }
  TempDir dir;
  TempDir journal_dir;
  ASSERT_EQ(::chmod(journal_dir.path().c_str(), 0777), 0);
  // Only the journal goes into the open folder. The socket stays in dir, because a socket
  // directory open to others makes the server refuse to start, and the warning could not be seen.
  ServerProcess server(dir, {"--journal", journal_dir.file("journal.jsonl")});
  ASSERT_TRUE(server.ready()) << server.err();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_NE(server.err().find("the journal's folder " + journal_dir.path() +
                              " may be written by group or others, who could put another file in the journal's place"),
            std::string::npos)
      << server.err();
}

// A FIFO at the journal's path hands every record to whoever reads its other end: another user
// who made one in a shared folder read them all while the server said it was listening. Refused
// whoever owns it; so is any file another user owns, whatever its type.
TEST(JournalServer, RefusesAFifoAtTheJournalsPathWhoeverMadeIt) {
  // Fails without root where other tests here skip, so a run without root cannot pass for one that
  // covered this.
  ASSERT_EQ(::geteuid(), 0u) << "needs root, to make a FIFO another user owns";
  static const struct {
    uid_t owner;
    mode_t mode;
    const char* note;
  } cases[] = {
      {65534, 0666, "another user's, in a shared sticky folder"},
      {0, 0600, "the user's own"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TempDir shared;
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    const std::string fifo = shared.file("journal.jsonl");
    ASSERT_EQ(::mkfifo(fifo.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(fifo.c_str(), c.owner, c.owner), 0);
    ServerProcess server(dir, {"--journal", fifo}, false);
    // Nobody has the other end open, and a plain open of a FIFO for writing blocks until a reader
    // comes. Exiting within 10 s thus also shows that the server did not hang on it.
    EXPECT_EQ(server.wait_exit(10s), 2) << c.note << "\n" << server.err();
    EXPECT_NE(server.err().find("open journal " + fifo + ": it is a FIFO, whose other end would receive every record"),
              std::string::npos)
        << c.note << "\n" << server.err();
    EXPECT_EQ(server.err().find("listening"), std::string::npos) << c.note;
  }
}

// In a shared sticky folder another user may plant the names the server later reads or renames:
// FILE.N (whose keys answer retries), FILE.next (which every rotation then fails to make). The
// server names the file and does not start; a journal in such a folder is warned of.
TEST(JournalServer, RefusesToStartBesideAFileAnotherUserPlantedWhereItsRotatedFilesGo) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root, to plant a file another user owns";
  // The name ending in .3 is planted with no .1 or .2 beside it, so a search that stopped at the
  // first missing number would overlook it.
  for (const char* planted : {"journal.jsonl.1", "journal.jsonl.3", "journal.jsonl.next"}) {
    TempDir dir;
    TempDir shared;
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    const std::string file = shared.file(planted);
    // The file is empty, so its owner and not its content must be what the server objects to.
    std::ofstream(file) << "";
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ServerProcess server(dir, {"--journal", shared.file("journal.jsonl"), "--rotate-size", "4096"}, false);
    EXPECT_EQ(server.wait_exit(10s), 2) << planted << "\n" << server.err();
    EXPECT_NE(server.err().find(file + ": it belongs to another user, who could forge records or stop the rotation"),
              std::string::npos)
        << server.err();
  }
  TempDir dir;
  TempDir shared;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  // The same kind of folder with nothing planted in it: the server starts and only warns. The text
  // differs from the one for a folder without the sticky bit, where others could replace the
  // journal itself.
  ServerProcess server(dir, {"--journal", shared.file("journal.jsonl")});
  ASSERT_TRUE(server.ready()) << server.err();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_NE(server.err().find("the journal's folder " + shared.path() +
                              " may be written by others (sticky), who could put files of theirs where the "
                              "journal's rotated files go"),
            std::string::npos)
      << server.err();
}

TEST(JournalServer, RefusalsAreShortValidJsonThatNeverQuoteTheRequest) {
  TempDir dir;
  ServerProcess server(dir);
  ASSERT_TRUE(server.ready()) << server.err();
  // Every client text below is made of this byte; no refusal may carry a run of it this long.
  const std::string filler_run(65, 'Q');
  const std::string mib(1048576, 'Q');
  // Starts from a valid envelope and lets the caller spoil one part of it, so each case has a
  // single reason to be refused.
  auto envelope_with = [&](auto edit) {
    JsonDocument envelope = vesk_test::sample_envelope("request_e", "mutation_e", sample_event().root());
    edit(envelope);
    return request_line(envelope.root());
  };
  // The two 4 MiB lines stay just below the length limit so that they reach the JSON parser: 23
  // bytes up to the opening quote, 4194204 of filler and a line feed make 4194228. Their ids must
  // still be found although the line as a whole does not parse. "<absent>" is what text_at gives
  // for an id that is null.
  const struct {
    std::string line;
    std::string id;  // "<absent>" when the response's id must be null
    std::string code;
    std::string note;
  } cases[] = {
      {"{\"id\":\"request_1\",\"x\":\"QQ\xff\xfeQQ\"}\n", "request_1", "validation.invalid",
       "ill-formed UTF-8 in a string"},
      {"{\"id\":\"request_\xff\",\"x\":1}\n", "<absent>", "validation.invalid", "ill-formed UTF-8 in the id"},
      {"{\"id\":\"request_2\",\"x\":\"" + std::string(4194304 - 100, 'Q') + "\n", "request_2", "validation.invalid",
       "a 4 MiB string the line ends in"},
      {"{\"id\":\"request_3\",\"x\":\"" + std::string(4194304 - 100, 'Q') + "\x01\"}\n", "request_3",
       "validation.invalid", "a 4 MiB string with a control character"},
      {envelope_with([&](JsonDocument& e) { set_at(e, {mib}, std::int64_t{1}); }), "request_e", "validation.invalid",
       "a 1 MiB member name"},
      {envelope_with([&](JsonDocument& e) { set_at(e, {"params", mib}, std::int64_t{1}); }), "request_e",
       "validation.invalid", "a 1 MiB member name in params"},
      {envelope_with([&](JsonDocument& e) { set_at(e, {"params", "event", mib}, std::int64_t{1}); }), "request_e",
       "validation.invalid", "a 1 MiB member name in the event"},
      {envelope_with([&](JsonDocument& e) { set_at(e, {"params", "machine"}, mib); }), "request_e",
       "selector.not_found", "a 1 MiB selector"},
      {envelope_with([&](JsonDocument& e) { set_at(e, {"id"}, mib); }), "<absent>", "validation.invalid",
       "a 1 MiB id"},
  };
  for (const auto& c : cases) {
    Client client(server.socket());
    // Sent from a second thread, as the server may answer before it has taken in the whole line.
    std::thread writer([&] { client.send(c.line); });
    const std::string line = client.read_line();
    writer.join();
    EXPECT_LE(line.size(), 1024u) << c.note;
    EXPECT_TRUE(vesk_tui_core::is_valid_utf8(line)) << c.note;
    EXPECT_EQ(line.find(filler_run), std::string::npos) << c.note << ": " << line.substr(0, 300);
    // Parsed without the helper used elsewhere, so that a response that is not JSON is reported
    // with its case and the remaining cases still run.
    auto response = vesk_tui_core::read_json(line);
    if (!response) {
      ADD_FAILURE() << c.note << ": not JSON: " << line.substr(0, 300);
      continue;
    }
    EXPECT_EQ(compact_at(response->root(), {"ok"}), "false") << c.note;
    EXPECT_EQ(text_at(response->root(), {"id"}), c.id) << c.note;
    EXPECT_EQ(text_at(response->root(), {"error", "code"}), c.code) << c.note;
  }
  server.stop(SIGTERM);
  const std::string err = server.err();
  EXPECT_EQ(err.find(filler_run), std::string::npos) << err.substr(0, 600);
  std::size_t refusals = 0;
  // Walks standard error line by line; end is set in the condition before the body uses it. The
  // prefix compared below is 26 characters long, and that count must change with the text.
  for (std::size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 512u) << err.substr(start, 300);
    if (err.compare(start, 26, "vesk-tui-journal: refused ") == 0) ++refusals;
  }
  // One log line for each refused request, no more and no fewer.
  EXPECT_EQ(refusals, std::size(cases)) << err.substr(0, 2000);
}

TEST(JournalServer, UnwritableJournalAnswersAnErrorNeverAnAcknowledgement) {
  TempDir dir;
  // On Linux /dev/full can be opened, but every write to it fails with "no space left". The server
  // therefore gets ready, and the failure comes only with the first append.
  ServerProcess server(dir, {"--journal", "/dev/full"});
  ASSERT_TRUE(server.ready()) << server.err();
  JsonDocument response = parse_response(vesk_test::exchange(server.socket(), request_line("request_1", "mutation_1", sample_event().root())));
  EXPECT_EQ(compact_at(response.root(), {"ok"}), "false");
  EXPECT_EQ(text_at(response.root(), {"error", "code"}), "operation.failed");
  EXPECT_EQ(compact_at(response.root(), {"error", "retryable"}), "false");
  EXPECT_EQ(server.out(), "") << "nothing was recorded";
}

TEST(JournalServer, AFullDiskIsRetryableReportedOnceAndServedAgainOnceSpaceReturns) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs to fill needs root";
  TempDir dir;
  vesk_test::SmallDisk disk(dir.file("disk"), "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (no CAP_SYS_ADMIN in this container?)";
  const std::string journal = dir.file("disk") + "/journal.jsonl";
  // Objects are destroyed in reverse order: the server first, then the disk, then the directory. A
  // process that still had the journal open would keep the mount busy.
  ServerProcess server(dir, {"--journal", journal});
  ASSERT_TRUE(server.ready()) << server.err();
  auto append = [&](int i) {
    const std::string n = std::to_string(i);
    return parse_response(vesk_test::exchange(server.socket(), request_line("request_" + n, "mutation_" + n, sample_event().root())));
  };
  EXPECT_EQ(compact_at(append(0).root(), {"ok"}), "true");
  disk.fill("filler");
  int refused = 0;
  // Space is handed out in whole pages, so some appends may still fit in the journal's last page
  // after the disk is full. Up to 40 are tried until three have been refused, which is enough to
  // show that the report is not repeated.
  for (int i = 1; i <= 40 && refused < 3; ++i) {
    JsonDocument response = append(i);
    if (compact_at(response.root(), {"ok"}) == "true") continue;  // the journal's last page had room
    ++refused;
    EXPECT_EQ(text_at(response.root(), {"error", "code"}), "transport.closed");
    EXPECT_EQ(compact_at(response.root(), {"error", "retryable"}), "true");
  }
  ASSERT_EQ(refused, 3);
  ASSERT_EQ(::unlink((dir.file("disk") + "/filler").c_str()), 0);
  // Key 99 lies outside the range the loop uses, so this is a new append and not a replay or a
  // retry of a refused one.
  EXPECT_EQ(compact_at(append(99).root(), {"ok"}), "true") << "served again once space returns";
  server.stop(SIGTERM);
  const std::string err = server.err();
  std::size_t reports = 0;
  // Counts the occurrences; stepping at by one after a match keeps find from returning the same
  // place again.
  for (std::size_t at = 0; (at = err.find("cannot write journal", at)) != std::string::npos; ++at) ++reports;
  EXPECT_EQ(reports, 1u) << err;
  EXPECT_EQ(err.find("refused request"), std::string::npos) << "no line per refused append: " << err;
  EXPECT_NE(err.find("is written again"), std::string::npos) << err;
  const std::string written = read_file(journal);
  // A write cut short by the full disk must leave no partial record behind. Its remains would run
  // into the next record, and that line would fail to parse in the loop below.
  EXPECT_EQ(written.back(), '\n');
  for (const std::string& line : read_lines(journal)) EXPECT_TRUE(vesk_tui_core::read_json(line)) << line;
}

}  // namespace
