#include "tui/bin/system_env.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace vesk_tui_hook {
namespace {

using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

class SystemHost final : public Host {
 public:
  std::optional<std::string_view> env(const char* name) override {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  }

  Result<std::size_t> read_stdin(char* buffer, std::size_t limit) override {
    std::size_t total = 0;
    while (total < limit) {
      const ssize_t n = ::read(STDIN_FILENO, buffer + total, limit - total);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(Error::from_errno(errno));
      }
      if (n == 0) break;
      total += static_cast<std::size_t>(n);
    }
    return total;
  }

  Status random_bytes(unsigned char* out, std::size_t size) override {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::getrandom(out + got, size - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(Error::from_errno(errno));
      }
      got += static_cast<std::size_t>(n);
    }
    return {};
  }
};

class SystemExchangeEnv final : public ExchangeEnv {
 public:
  Clock::time_point now() override { return Clock::now(); }
  void yield() override { std::this_thread::yield(); }
  ConnectResult connect_before(std::string_view socket_path, Clock::time_point deadline) override {
    return vesk_tui_hook::connect_before(socket_path, deadline);
  }
};

}  // namespace

Host& system_host() {
  static SystemHost host;
  return host;
}

ExchangeEnv& system_exchange_env() {
  static SystemExchangeEnv env;
  return env;
}

}  // namespace vesk_tui_hook
