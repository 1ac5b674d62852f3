#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include <tl/expected.hpp>

#include "tui-core/error.h"
#include "tui-core/platform/transport/stream.h"
#include "tui-core/protocol.h"

namespace vesk_tui_hook {

using Clock = std::chrono::steady_clock;
using vesk_tui_core::Error;
using vesk_tui_core::platform::transport::Stream;

// A failed connection attempt; the exchange tries again only after a retryable one.
struct ConnectFailure {
  Error error;
  bool retryable;
};

using ConnectResult = tl::expected<std::unique_ptr<Stream>, ConnectFailure>;

// Connects to the Unix socket at `socket_path` (raw bytes, used unchanged) within the time left
// before `deadline`. The blocking connect runs on a short-lived thread; when it does not finish
// in time the thread is left detached and its late outcome discarded. A socket whose server runs
// as another user than this process's, root aside, is a final failure: nothing is written to it.
ConnectResult connect_before(std::string_view socket_path, Clock::time_point deadline);

}  // namespace vesk_tui_hook
