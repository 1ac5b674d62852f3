#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vesk_tui_journal {

// What became of asking a server whether it answers.
enum class ProbeOutcome {
  Answers,         // a well-formed response envelope came back
  NothingListens,  // the socket file is there, nobody accepts on it
  NoPermission,    // this user may not connect to it
  Foreign,         // another user's server listens on it (neither this user nor root): nothing sent
  NotAnswering,    // connected, but no response envelope came back in time
  Failed,          // the connection failed otherwise; see detail
};

struct ProbeResult {
  ProbeOutcome outcome;
  std::string detail;  // what happened, for the message
};

// The operation the probe asks for, one no server has. A server refuses it with an error response
// and records nothing, so the probe never writes into a journal.
inline constexpr std::string_view PROBE_OPERATION = "vesk.doctor.probe";

// The line the probe sends.
std::string probe_request_line();

// Connects to the socket at `path`, sends a request for PROBE_OPERATION and waits up to `timeout`
// for the response line. Any response envelope that says `ok`, yes or no, counts as answering.
// A server of another user's is asked nothing, as the hook sends it nothing.
ProbeResult probe_server(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace vesk_tui_journal
