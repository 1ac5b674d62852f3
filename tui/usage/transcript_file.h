#pragma once

#include <cstdint>
#include <string>

#include "tui-core/error.h"

namespace vesk_usage {

// No transcript is larger; a larger file is something else, and reading it would hold the server.
inline constexpr std::uint64_t MAX_TRANSCRIPT_BYTES = 1ull << 30;

// The bytes of the transcript at `path`. Opened without following a symbolic link and without
// waiting (a FIFO never blocks the reader), then refused, with why, when it is not a regular
// file, belongs to another user than `uid`, or is larger than `max_bytes`. Fails with the
// system's error when it cannot be opened (its os_error set) or read.
vesk_tui_core::Result<std::string> read_transcript_file(const std::string& path, unsigned uid,
                                                        std::uint64_t max_bytes = MAX_TRANSCRIPT_BYTES);

}  // namespace vesk_usage
