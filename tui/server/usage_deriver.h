#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tui/server/journal.h"

namespace vesk_tui_server {

// The server's usage records: after a record that ends a turn or a session and names the agent's
// transcript, the model calls the transcript holds (Claude Code's sub-agents' too) that no usage
// record of the journal holds yet are appended as one record of USAGE_RECORD_KIND. Runs on a
// thread of its own that reads the journal as the replicator does, up to the last durable record,
// so that no append ever waits for a transcript to be read.
class UsageDeriver {
 public:
  using Note = std::function<void(const std::string&)>;

  // Derives for the journal at `journal_path`, reading only transcripts that user `uid` owns. Made
  // before the journal, whose `on_durable` calls durable(), and destroyed after it.
  UsageDeriver(std::string journal_path, unsigned uid);
  // Stops, if not stopped yet.
  ~UsageDeriver();
  UsageDeriver(const UsageDeriver&) = delete;
  UsageDeriver& operator=(const UsageDeriver&) = delete;

  // Starts the thread, appending to `journal`: it first reads the journal up to `journal_last` (the
  // last sequence at open) for the calls recorded already, then derives for each turn that ends
  // after it. `note` receives one line for each transcript passed over (and why), from the thread.
  void start(Journal& journal, std::uint64_t journal_last, Note note);
  // The journal's `on_durable`: returns at once.
  void durable(std::uint64_t sequence);
  // Ends the thread once the derivation under way is appended; the journal must still be open.
  void stop();

  // Derivations done and usage records appended so far; for tests.
  std::uint64_t derived() const;

 private:
  struct Session {
    std::string agent, tree, node, session, transcript;
  };

  void run(std::uint64_t journal_last);
  // Takes in one journal line: the calls of a usage record, a session to derive for.
  void take(std::string_view line, std::uint64_t journal_last, std::map<std::string, Session>& due);
  void derive(const Session& session);

  std::string journal_path_;
  unsigned uid_;
  // Set by start(), before the thread runs.
  Journal* journal_ = nullptr;
  Note note_;

  mutable std::mutex mutex_;
  // Guarded by `mutex_`.
  std::condition_variable wake_;
  std::uint64_t durable_ = 0;
  bool stopping_ = false;
  std::uint64_t derived_ = 0;

  // The thread's alone: the ids of the calls recorded, by tree and session.
  std::map<std::string, std::set<std::string>, std::less<>> recorded_;
  std::uint64_t appended_ = 0;
  std::thread thread_;
};

}  // namespace vesk_tui_server
