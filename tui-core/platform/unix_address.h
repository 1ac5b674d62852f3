#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

#include "tui-core/error.h"

namespace vesk_tui_core::platform {

// A filled Unix-domain socket address and the length to pass with it.
struct UnixAddress {
  sockaddr_un address{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The address of the socket file at `path` (raw bytes, used unchanged). Fails with an EINVAL
// error when the path is empty, holds a NUL byte, or does not fit a socket address.
Result<UnixAddress> unix_address(std::string_view path);

}  // namespace vesk_tui_core::platform
