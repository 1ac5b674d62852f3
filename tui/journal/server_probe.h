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
  NotAnswering,    // connected, but no response envelope came back in time
  Failed,          // the connection failed otherwise; see detail
};

struct ProbeResult {
  ProbeOutcome outcome;
  std::string detail;  // what happened, for the message
};

// The line the probe sends: a request for an operation no server has. A server refuses it with an
// error response and records nothing, so the probe never writes into a journal.
inline constexpr std::string_view PROBE_REQUEST_LINE =
    "{\"id\":\"request_doctor\",\"operation\":\"vesk.doctor.probe\",\"params\":{},"
    "\"protocol\":\"vesk.protocol/2\",\"type\":\"request\"}\n";

// Connects to the socket at `path`, sends PROBE_REQUEST_LINE and waits up to `timeout` for the
// response line. Any well-formed response envelope counts as answering, an error included.
ProbeResult probe_server(const std::string& path, std::chrono::milliseconds timeout);

// True when `line` is a response envelope of the protocol: a JSON object whose `protocol` is
// "vesk.protocol/2", whose `type` is "response" and whose `ok` is a boolean.
bool is_response_envelope(std::string_view line);

}  // namespace vesk_tui_journal
