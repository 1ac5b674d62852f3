#include "tui/journal/caught_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vesk_tui_journal {
namespace {

int signal_pipe = -1;
// A handler may do no more than this.
void on_signal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe, &byte, 1);
  errno = saved;
}

}  // namespace

CommandResult<CaughtSignals> CaughtSignals::install(std::initializer_list<int> numbers) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return failed("pipe: " + std::string(std::strerror(errno)));
  CaughtSignals caught{vesk_tui_core::platform::Fd(fds[0]), vesk_tui_core::platform::Fd(fds[1])};
  signal_pipe = caught.write_.get();
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int number : numbers) sigaction(number, &action, nullptr);
  return caught;
}

std::vector<int> CaughtSignals::take() {
  std::vector<int> taken;
  char bytes[16];
  for (ssize_t n; (n = ::read(read_.get(), bytes, sizeof bytes)) > 0;)
    for (ssize_t i = 0; i < n; ++i) taken.push_back(static_cast<unsigned char>(bytes[i]));
  return taken;
}

}  // namespace vesk_tui_journal
