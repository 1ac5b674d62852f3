/*
 * Delivers one request line over a stream and decides whether it was acknowledged, may be tried
 * again or has failed for good. send_journal_append fixes a single deadline and loops over
 * append_attempt, which connects, writes, reads one line and has it judged on a connection of its
 * own. The write and read steps return nothing on success and an outcome on failure, so the first
 * failure ends the attempt. The same line goes out on every attempt, so a server can receive one
 * request id more than once.
 */
#include "tui/bin/exchange.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "tui-core/protocol_envelope.h"

namespace vesk_tui_hook {
namespace {

using vesk_tui_core::Json;
using vesk_tui_core::Status;

AttemptOutcome retryable(Error error) { return {AttemptKind::Retryable, std::move(error)}; }
AttemptOutcome final_failure(Error error) { return {AttemptKind::Final, std::move(error)}; }

// A socket timeout set to the remaining time expiring means the deadline ran out.
AttemptOutcome io_failure(Error error) {
  // Read before the error is moved into the outcome.
  const bool timed_out = error.os_error() == EAGAIN || error.os_error() == EWOULDBLOCK;
  AttemptOutcome outcome = retryable(std::move(error));
  outcome.ran_out_of_time = timed_out;
  return outcome;
}

// The time an attempt has left, read from the exchange's clock.
class TimeLeft {
 public:
  TimeLeft(ExchangeEnv& env, Clock::time_point deadline) : env_(env), deadline_(deadline) {}

  // The time left, or nothing once the deadline has passed.
  std::optional<std::chrono::nanoseconds> operator()() const {
    // The clock is read once, so the test and the subtraction agree and the result is above zero.
    // That matters because socket timeouts take zero to mean no limit.
    const auto now = env_.now();
    if (now >= deadline_) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline_ - now);
  }

 private:
  ExchangeEnv& env_;
  Clock::time_point deadline_;
};

// Retryable in kind, but marked as out of time so that send_journal_append prefers an earlier
// failure as the cause.
AttemptOutcome expired() {
  AttemptOutcome outcome = retryable(Error(std::string(vesk_tui_core::protocol::DEADLINE_EXPIRED)));
  outcome.ran_out_of_time = true;
  return outcome;
}

std::optional<AttemptOutcome> write_line(const TimeLeft& remaining, Stream& stream, std::string_view line) {
  std::size_t written = 0;
  while (written < line.size()) {
    // Worked out again before every write; one timeout reused for several short writes could run
    // well past the deadline.
    auto left = remaining();
    if (!left) return expired();
    if (auto set = stream.set_write_timeout(*left); !set) return retryable(std::move(set.error()));
    auto n = stream.write(line.data() + written, line.size() - written);
    if (!n) {
      // Nothing was written, so the same bytes are tried again, after another look at the
      // deadline.
      if (n.error().os_error() == EINTR) continue;
      return io_failure(std::move(n.error()));
    }
    // Without this a stream that accepts no bytes would keep the loop spinning until the deadline.
    if (*n == 0) return retryable(Error("write zero"));
    written += *n;
  }
  // An interrupted flush is repeated under the same deadline; any other flush error ends the
  // attempt.
  for (;;) {
    auto left = remaining();
    if (!left) return expired();
    if (auto set = stream.set_write_timeout(*left); !set) return retryable(std::move(set.error()));
    auto flushed = stream.flush();
    if (flushed) return std::nullopt;
    if (flushed.error().os_error() != EINTR) return retryable(std::move(flushed.error()));
  }
}

// Appends to line up to and including the first line feed. Bytes that arrived after it are dropped
// with the buffer, which suits a connection that carries one response.
std::optional<AttemptOutcome> read_line(const TimeLeft& remaining, Stream& stream, std::string& line) {
  char buffer[RESPONSE_READ_BUFFER_BYTES];
  std::size_t pos = 0;
  std::size_t filled = 0;
  for (;;) {
    auto left = remaining();
    if (!left) return expired();
    if (auto set = stream.set_read_timeout(*left); !set) return retryable(std::move(set.error()));
    if (pos == filled) {
      auto n = stream.read(buffer, sizeof buffer);
      // An interrupted read also ends the attempt here, as a retryable failure, whereas an
      // interrupted write is repeated.
      if (!n) return io_failure(std::move(n.error()));
      pos = 0;
      filled = *n;
    }
    // Still empty after a read means the peer closed; a partial line counts as no response.
    if (pos == filled) return retryable(Error("journal append closed without a complete response"));
    const char* start = buffer + pos;
    const void* newline = std::memchr(start, '\n', filled - pos);
    // The line feed is part of the chunk: for "ab\ncd" it sits at offset 2, so 3 bytes are taken.
    const std::size_t chunk =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : filled - pos;
    // Tested before appending, so line cannot outgrow the limit. A line of 16777216 bytes with its
    // line feed passes; one more byte is final, since a retry would likely meet the same answer.
    if (line.size() + chunk > MAX_RESPONSE_LINE_BYTES) {
      return final_failure(Error("journal append response exceeds 16 MiB"));
    }
    line.append(start, chunk);
    pos += chunk;
    if (newline) return std::nullopt;
  }
}

}  // namespace

AttemptOutcome append_attempt(ExchangeEnv& env, Clock::time_point deadline, std::string_view socket_path,
                              std::string_view request_line, std::string_view request_id) {
  auto connected = env.connect_before(socket_path, deadline);
  if (!connected) {
    ConnectFailure& f = connected.error();
    return f.retryable ? retryable(std::move(f.error)) : final_failure(std::move(f.error));
  }
  std::unique_ptr<Stream> stream = std::move(*connected);
  const TimeLeft remaining(env, deadline);
  if (auto failed = write_line(remaining, *stream, request_line)) return std::move(*failed);
  std::string line;
  if (auto failed = read_line(remaining, *stream, line)) return std::move(*failed);
  stream.reset();  // closed before judging

  auto response = vesk_tui_core::read_json(line);
  // A line that is not JSON is final, unlike a connection that closed early.
  if (!response) return final_failure(std::move(response.error()));
  return check_append_response(response->root(), request_id);
}

AttemptOutcome check_append_response(const Json& response, std::string_view request_id) {
  using vesk_tui_core::protocol::ResponseVerdict;
  const auto judged = vesk_tui_core::protocol::judge_response(response, request_id);
  switch (judged.verdict) {
    case ResponseVerdict::NotAResponse:
      return final_failure(Error("journal append returned an invalid response envelope"));
    case ResponseVerdict::OtherRequest:
      return final_failure(Error("journal append returned a mismatched request id"));
    case ResponseVerdict::Acknowledged: return {AttemptKind::Acknowledged, std::nullopt};
    case ResponseVerdict::Refused:
    case ResponseVerdict::Unstated: break;
  }
  // An empty message from the server is kept; the default text stands in only when there is none.
  Error failure(judged.message ? std::string(*judged.message) : "journal append failed");
  return judged.retryable ? retryable(std::move(failure)) : final_failure(std::move(failure));
}

Status send_journal_append(ExchangeEnv& env, std::string_view socket_path, std::string_view request_line,
                           std::string_view request_id) {
  // Set once for all attempts, so retries share the 4000 ms.
  const Clock::time_point deadline = env.now() + JOURNAL_APPEND_TIMEOUT;
  // The failure to report as the cause if time runs out.
  std::optional<Error> held;
  for (;;) {
    if (env.now() >= deadline) {
      Error cause = held ? std::move(*held) : Error("journal append timed out");
      return vesk_tui_core::fail(Error("journal append was not acknowledged within " +
                                           std::to_string(JOURNAL_APPEND_TIMEOUT.count()) + " ms",
                                       std::move(cause)));
    }
    AttemptOutcome outcome = append_attempt(env, deadline, socket_path, request_line, request_id);
    switch (outcome.kind) {
      case AttemptKind::Acknowledged: return {};
      // Passed on as it is, without the timeout text around it.
      case AttemptKind::Final: return vesk_tui_core::fail(std::move(*outcome.error));
      case AttemptKind::Retryable:
        // An attempt cut short by the deadline learned nothing about the server; what the attempt
        // before it said is the more useful cause.
        if (!held || !(outcome.ran_out_of_time || env.now() >= deadline)) held = std::move(outcome.error);
        // There is no pause beyond this yield, so attempts follow one another closely until the
        // deadline.
        env.yield();
        break;
    }
  }
}

}  // namespace vesk_tui_hook
