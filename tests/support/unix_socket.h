#pragma once

#include <string>

#include "tui-core/error.h"
#include "tui-core/platform/fd.h"

namespace vesk_test {

// A Unix stream socket (close-on-exec, plus `flags` such as SOCK_NONBLOCK) bound to `path` and
// listening with `backlog`. Fails with the OS error.
vesk_tui_core::Result<vesk_tui_core::platform::Fd> listen_unix(const std::string& path, int backlog, int flags = 0);
// A Unix stream socket (close-on-exec, plus `flags`) connected to `path`. Fails with the OS
// error: EAGAIN when a non-blocking socket meets a full accept queue.
vesk_tui_core::Result<vesk_tui_core::platform::Fd> connect_unix(const std::string& path, int flags = 0);
// Leaves a socket file at `path` that nobody listens on: bound, then closed, as a server that
// stopped without removing it leaves it.
vesk_tui_core::Status leave_stale_socket(const std::string& path);

}  // namespace vesk_test
