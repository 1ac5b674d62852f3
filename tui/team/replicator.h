#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tui-core/error.h"

// The journal server's copy of its records in the team database: a thread that sends each record
// once it is durable locally, in batches and in sequence order, resuming from a cursor beside the
// journal. An append never waits for it; a database that is away is retried with capped back-off.
namespace vesk_team {

// The longest --machine name.
inline constexpr std::size_t MAX_ORIGIN_BYTES = 128;

// Checks a --machine name: 1 to MAX_ORIGIN_BYTES bytes of UTF-8 without control characters or
// white space at either end. Fails with a message for the user.
vesk_tui_core::Status check_origin(const std::string& name);

// This machine's host name, the origin when --machine is not given; fails when it has none fit.
vesk_tui_core::Result<std::string> default_origin();

struct ReplicatorSettings {
  std::string url;           // checked by check_team_url
  std::string origin;        // checked by check_origin
  std::string journal_path;  // a regular file; the cursor goes beside it
  std::size_t batch_rows = 1000;
  std::size_t batch_bytes = 4u << 20;
  std::chrono::milliseconds first_retry{500};
  std::chrono::milliseconds last_retry{30000};
  // Receives each line for the user (stopped, resumed, records it had to leave out), from the
  // replicator's thread; never after stop() returned.
  std::function<void(const std::string&)> notice;
};

class Replicator {
 public:
  explicit Replicator(ReplicatorSettings settings);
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

  // Sends what it can within `grace` while connected, then leaves; a thread still waiting on the
  // database then is left behind to end with the process, and says nothing more.
  void stop(std::chrono::milliseconds grace);

  // The last sequence the database is known to hold (the cursor), for tests and reports.
  std::uint64_t replicated() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace vesk_team
