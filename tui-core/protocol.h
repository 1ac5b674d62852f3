#pragma once

#include <cstddef>
#include <string_view>

// What the hook and the journal server say to each other, spelled once.
namespace vesk_tui_core::protocol {

inline constexpr std::string_view PROTOCOL_NAME = "vesk.protocol/2";
inline constexpr std::string_view APPEND_OPERATION = "session.journal.append";

// A request line, its terminating line feed included, is at most this long.
inline constexpr std::size_t MAX_REQUEST_LINE_BYTES = 4'194'304;

// The hook's cause when its time ran out before anything else went wrong.
inline constexpr std::string_view DEADLINE_EXPIRED = "journal append deadline expired";

}  // namespace vesk_tui_core::protocol
