/*
 * Checks who is at the other end of a Unix socket and turns a user id into a name for the message.
 * The kernel's credentials alone decide whether the peer is accepted. The name lookup runs only
 * after a refusal is settled, and a failed lookup merely shortens the wording to the uid.
 */
#include "tui-core/platform/peer_user.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "tui-core/platform/fd.h"

namespace vesk_tui_core::platform {

std::optional<std::string> foreign_peer(int fd, uid_t user) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return std::string("runs as a user that cannot be told (") + std::strerror(errno) + ")";
  // Root passes whatever `user` is. For user 1000, peers 1000 and 0 give nothing, while 1001 gives
  // a reason.
  if (peer.uid == user || peer.uid == 0) return std::nullopt;
  const std::string name = user_name(peer.uid), uid = "uid " + std::to_string(peer.uid);
  return "is served by user " + (name.empty() ? uid : name + " (" + uid + ")") + ", not by you or root";
}

std::string user_name(uid_t uid) {
  const Fd fd(::open("/etc/passwd", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return "";
  std::string text;
  char buffer[4096];
  // Reading stops at end of file or once 1 MiB is held, so an endless file cannot grow `text`
  // without limit.
  for (ssize_t n; text.size() < (std::size_t{1} << 20) && (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // name:password:uid:...
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    const std::size_t third = second == std::string_view::npos ? second : line.find(':', second + 1);
    // A line with fewer than three colons has no complete uid field and is skipped.
    if (third == std::string_view::npos) continue;
    uid_t found = 0;
    const std::string_view digits = line.substr(second + 1, third - second - 1);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), found);
    // The whole field must be a number: "12x", an empty field or one too large for uid_t never
    // matches. The first matching line wins.
    if (ec == std::errc() && ptr == digits.data() + digits.size() && !digits.empty() && found == uid)
      return std::string(line.substr(0, first));
  }
  return "";
}

}  // namespace vesk_tui_core::platform
