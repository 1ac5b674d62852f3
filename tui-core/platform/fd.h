#pragma once

#include <string_view>

#include "tui-core/error.h"

namespace vesk_tui_core::platform {

// An owned file descriptor, closed when it goes. Moves hand the descriptor on; -1 owns nothing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is owned (ignoring what close says) and takes `fd`.
  void reset(int fd = -1);
  // Closes now and says what close said: a delayed write error of a file shows up here.
  Status close();

 private:
  int fd_ = -1;
};

// Writes every byte of `bytes` to `fd`, resuming after EINTR and short writes. A socket is
// written with MSG_NOSIGNAL, so a peer that has gone gives EPIPE instead of killing the process.
// Fails with the OS error (Error::os_error), or EIO when the descriptor accepts no bytes.
Status write_all(int fd, std::string_view bytes);

}  // namespace vesk_tui_core::platform
