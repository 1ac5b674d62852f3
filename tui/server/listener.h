#pragma once

#include <sys/types.h>

#include <string>

#include "tui-core/error.h"
#include "tui-core/platform/fd.h"

namespace vesk_tui_server {

// A listening Unix-domain socket at a path this server owns. Not shared between threads: the
// accepting thread polls and accepts on fd(), and whoever made it closes it.
class Listener {
 public:
  // Binds and listens at `path`. The socket's directory must be a real directory owned by this
  // user with no access for group or others (it is created with mode 0700 when missing); the
  // socket itself gets mode 0600. A socket file nobody listens on is replaced; a live one, or a
  // path that is not a socket, is refused.
  static vesk_tui_core::Result<Listener> bind(const std::string& path);

  Listener(Listener&& other) noexcept = default;
  Listener& operator=(Listener&&) = delete;
  ~Listener();  // closes the socket and removes its file if it is still the one bound here

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

 private:
  Listener(std::string path, vesk_tui_core::platform::Fd fd, dev_t dev, ino_t ino)
      : path_(std::move(path)), fd_(std::move(fd)), dev_(dev), ino_(ino) {}

  std::string path_;
  vesk_tui_core::platform::Fd fd_;
  dev_t dev_;
  ino_t ino_;
};

}  // namespace vesk_tui_server
