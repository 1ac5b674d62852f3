#include "tui-core/check.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vesk_tui_core {

void check_fail(std::string_view message) {
  std::string line(message);
  line += '\n';
  // write(2) rather than stdio: nothing may be buffered when abort() runs.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  std::abort();
}

}  // namespace vesk_tui_core
