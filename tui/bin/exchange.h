#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "tui-core/error.h"
#include "tui-core/json/json.h"
#include "tui/bin/connector.h"

namespace vesk_tui_hook {

inline constexpr std::chrono::milliseconds JOURNAL_APPEND_TIMEOUT{4000};
inline constexpr std::size_t MAX_RESPONSE_LINE_BYTES = 16'777'216;
inline constexpr std::size_t RESPONSE_READ_BUFFER_BYTES = 8192;

// What the exchange needs from the OS, so tests can script connections and move time.
class ExchangeEnv {
 public:
  virtual ~ExchangeEnv() = default;
  virtual Clock::time_point now() = 0;
  // Gives the processor to other threads once, between attempts.
  virtual void yield() = 0;
  virtual ConnectResult connect_before(std::string_view socket_path, Clock::time_point deadline) = 0;
};

enum class AttemptKind { Acknowledged, Retryable, Final };

struct AttemptOutcome {
  AttemptKind kind;
  std::optional<Error> error;  // set unless acknowledged
  // The attempt failed because the deadline ran out, not because of anything the server did.
  bool ran_out_of_time = false;
};

// One attempt on a fresh connection: connect, write `request_line`, read one response line and
// judge it, every step bounded by `deadline`. The connection is closed before judging.
AttemptOutcome append_attempt(ExchangeEnv& env, Clock::time_point deadline, std::string_view socket_path,
                              std::string_view request_line, std::string_view request_id);

// Judges one parsed response line against the request id.
AttemptOutcome check_append_response(const vesk_tui_core::Json& response, std::string_view request_id);

// Delivers `request_line` (compact JSON and one line feed) and waits for its acknowledgement,
// retrying transient failures on fresh connections until JOURNAL_APPEND_TIMEOUT has passed.
vesk_tui_core::Status send_journal_append(ExchangeEnv& env, std::string_view socket_path,
                                          std::string_view request_line, std::string_view request_id);

}  // namespace vesk_tui_hook
