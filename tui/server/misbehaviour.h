#pragma once

#include <string_view>

namespace vesk_tui_server {

// What the server answers a request line with.
enum class Answer {
  Served,          // the acknowledgement, or the refusal of a request it cannot record
  UnderAnotherId,  // the acknowledgement, under another request id
  RetryableError,  // an injected retryable error
  FinalError,      // an injected final error
  NotJson,         // a line that is not JSON
  Closing,         // not a byte: the connection is closed
  Silence,         // not a byte: the connection is held until the client closes it
};

// How the bytes of an answer go out.
enum class Delivery {
  AtOnce,
  AfterPadding,  // after OVERSIZED_RESPONSE_PADDING spaces, so the line exceeds the client's limit
  ByteByByte,    // one byte per write, a little apart
};

// How the server behaves towards every request; each mode but NORMAL is a fault for testing a client.
struct Misbehaviour {
  std::string_view name;  // as --misbehave takes it
  bool records;           // whether an acceptable event is appended to the journal
  Answer answer;
  Delivery delivery;
};

inline constexpr Misbehaviour NORMAL = {"", true, Answer::Served, Delivery::AtOnce};

// The modes --misbehave selects, in the order the usage lists them.
inline constexpr Misbehaviour MISBEHAVIOURS[] = {
    {"retryable-error", false, Answer::RetryableError, Delivery::AtOnce},
    {"final-error", false, Answer::FinalError, Delivery::AtOnce},
    {"close", false, Answer::Closing, Delivery::AtOnce},
    {"silent", false, Answer::Silence, Delivery::AtOnce},
    {"wrong-id", true, Answer::UnderAnotherId, Delivery::AtOnce},
    {"not-json", false, Answer::NotJson, Delivery::AtOnce},
    {"oversized-response", true, Answer::Served, Delivery::AfterPadding},
    {"byte-by-byte", true, Answer::Served, Delivery::ByteByByte},
};

}  // namespace vesk_tui_server
