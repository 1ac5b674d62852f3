#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tui-core/error.h"
#include "tui/team/sink.h"

// The journal server's copy of its records in a sink: a thread that ships each record once it is
// durable locally, in batches and in sequence order, resuming from the sink's cursor beside the
// journal. An append never waits for it; a sink that is away is retried with capped back-off.
namespace vesk_team {

struct ReplicatorSettings {
  std::string origin;        // the name this machine's records carry, checked by check_origin
  std::string journal_path;  // a regular file (check_replicated_journal); the cursor goes beside it
  std::size_t batch_rows = 1000;
  std::size_t batch_bytes = 4u << 20;
  std::chrono::milliseconds first_retry{500};
  std::chrono::milliseconds last_retry{30000};
  // Receives each line for the user (stopped, resumed, records it had to leave out), from the
  // replicator's thread; never after stop() returned.
  std::function<void(const std::string&)> notice;
};

// Fails when the journal at `journal_path` cannot be read back as the replicator does: it must be
// a regular file.
vesk_tui_core::Status check_replicated_journal(const std::string& journal_path);

class Replicator {
 public:
  Replicator(ReplicatorSettings settings, std::unique_ptr<Sink> sink);
  // Stops as stop() does, with a short grace.
  ~Replicator();
  Replicator(const Replicator&) = delete;
  Replicator& operator=(const Replicator&) = delete;

  // Announces that every record up to `sequence` is durable. Returns at once: the journal calls
  // it with its lock held. May be called before start().
  void durable(std::uint64_t sequence);

  // Replaces the settings' notice; call before start().
  void set_notice(std::function<void(const std::string&)> notice);

  // Starts the thread, `durable_at_open` being the journal's last record when it was opened. Fails
  // only when no thread can start.
  vesk_tui_core::Status start(std::uint64_t durable_at_open);

  // Ships what it can within `grace` while the sink is open, then leaves; a thread still waiting
  // on the sink then is left behind to end with the process, and says nothing more.
  void stop(std::chrono::milliseconds grace);

  // The last sequence the sink is known to hold (the cursor), for tests and reports.
  std::uint64_t replicated() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace vesk_team
