#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tui-core/json/json.h"

// Lines of the hook's protocol as tests send them: requests to the journal server, and responses
// that a scripted server answers the hook with. Spelled out here rather than taken from the
// program, so a test notices when the program's own spelling drifts.
namespace vesk_test {

// A JournalIngressEvent as the hook writes one.
vesk_tui_core::JsonDocument sample_event(const std::string& kind = "agent.turn.completed");
// A session.journal.append request carrying `event`.
vesk_tui_core::JsonDocument sample_envelope(const std::string& id, const std::string& key,
                                            const vesk_tui_core::Json& event);
// The compact line of a request, line feed included.
std::string request_line(const vesk_tui_core::Json& envelope);
std::string request_line(const std::string& id, const std::string& key, const vesk_tui_core::Json& event);
std::string request_line(const std::string& id, const std::string& key, const vesk_tui_core::JsonDocument& event);

// The response line that acknowledges request `id`.
std::string ack_line(std::string_view id);
// An acknowledgement of request `id` padded with a "pad" member to `total` bytes, line feed
// included; `total` leaves room at least for an empty pad.
std::string padded_ack_line(std::string_view id, std::size_t total);
// The response line that refuses request `id`. `message` is JSON string content as written
// (escapes stand as given), `retryable` the JSON text of that member (a test may make it a
// string), and `code` is left out when empty.
std::string refusal_line(std::string_view id, std::string_view message, std::string_view retryable,
                         std::string_view code = {});

}  // namespace vesk_test
