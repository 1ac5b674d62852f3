#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vesk_tui_core::platform {

// Why the process at the other end of the connected Unix socket `fd` must not be sent `user`'s
// records, as words that follow the socket's name: "is served by user mallory (uid 1001), not by
// you or root", or that its user cannot be told. Nothing when the kernel says the peer runs as
// `user` or as root (who may read anything of the user's anyway).
std::optional<std::string> foreign_peer(int fd, uid_t user);

// The name /etc/passwd gives `uid`, or "" when it gives none. Read directly: a static program
// has no name service to ask.
std::string user_name(uid_t uid);

}  // namespace vesk_tui_core::platform
