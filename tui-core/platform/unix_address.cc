/*
 * Turns a path into a socket address, refusing one that would be cut short or end early at a NUL.
 */
#include "tui-core/platform/unix_address.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace vesk_tui_core::platform {

Result<UnixAddress> unix_address(std::string_view path) {
  UnixAddress out;
  out.address.sun_family = AF_UNIX;
  constexpr std::size_t room = sizeof out.address.sun_path;
  if (path.empty() || path.size() >= room)
    return fail(Error::with_os_error("socket path must have 1 to " + std::to_string(room - 1) + " bytes", EINVAL));
  if (path.find('\0') != std::string_view::npos)
    return fail(Error::with_os_error("socket path holds a NUL byte", EINVAL));
  // The address starts zeroed and the path is shorter than `room`, so a NUL always follows the
  // copied bytes.
  std::memcpy(out.address.sun_path, path.data(), path.size());
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return out;
}

}  // namespace vesk_tui_core::platform
