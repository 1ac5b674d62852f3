#include "tests/support/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace vesk_test {

Pipe::Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

void Pipe::fill() {
  const int fd = write_end.get();
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  // Blocks first, then single bytes for what room is left: the pipe takes no byte more.
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, "x", 1) > 0) {
  }
  ::fcntl(fd, F_SETFL, 0);
}

}  // namespace vesk_test
