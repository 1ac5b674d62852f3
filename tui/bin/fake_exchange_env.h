#pragma once

#include <cerrno>
#include <deque>
#include <string>
#include <variant>

#include "tui/bin/exchange.h"

namespace vesk_tui_hook::testing {

// A scripted Stream: reads come in the chunks (or errno failures) queued, writes are recorded.
class FakeStream final : public Stream {
 public:
  struct Shared {
    std::string written;
    int read_timeouts_set = 0;
    int write_timeouts_set = 0;
    bool closed = false;
  };

  explicit FakeStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~FakeStream() override { shared_->closed = true; }

  // Each read hands out the next item: bytes (at most the caller's buffer) or an errno.
  std::deque<std::variant<std::string, int>> reads;
  // Each write fails with the next errno queued here (0: accept), before accepting bytes.
  std::deque<int> write_errors;
  std::size_t max_write = SIZE_MAX;

  vesk_tui_core::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (reads.empty()) return 0;  // end of stream
    auto& next = reads.front();
    if (int* err = std::get_if<int>(&next)) {
      int e = *err;
      reads.pop_front();
      return vesk_tui_core::fail(Error::from_errno(e));
    }
    const std::string& bytes = std::get<std::string>(next);
    std::size_t n = std::min(size, bytes.size() - offset_);
    bytes.copy(buffer, n, offset_);
    offset_ += n;
    if (offset_ == bytes.size()) {
      reads.pop_front();
      offset_ = 0;
    }
    return n;
  }
  vesk_tui_core::Result<std::size_t> write(const char* data, std::size_t size) override {
    if (!write_errors.empty()) {
      int e = write_errors.front();
      write_errors.pop_front();
      if (e != 0) return vesk_tui_core::fail(Error::from_errno(e));
    }
    std::size_t n = std::min(size, max_write);
    shared_->written.append(data, n);
    return n;
  }
  vesk_tui_core::Status flush() override { return {}; }
  vesk_tui_core::Result<std::unique_ptr<Stream>> try_clone_box() override {
    return vesk_tui_core::fail("not supported by the fake");
  }
  vesk_tui_core::Status set_read_timeout(std::optional<std::chrono::nanoseconds> t) override {
    if (t && t->count() <= 0) return vesk_tui_core::fail(Error::with_os_error("bad timeout", EINVAL));
    ++shared_->read_timeouts_set;
    return {};
  }
  vesk_tui_core::Status set_write_timeout(std::optional<std::chrono::nanoseconds> t) override {
    if (t && t->count() <= 0) return vesk_tui_core::fail(Error::with_os_error("bad timeout", EINVAL));
    ++shared_->write_timeouts_set;
    return {};
  }
  vesk_tui_core::Status shutdown(vesk_tui_core::platform::transport::ShutdownHow) override { return {}; }

 private:
  std::shared_ptr<Shared> shared_;
  std::size_t offset_ = 0;  // into reads.front()
};

// A fake clock that moves on every yield (and on every connect, by `connect_cost`), and a
// connector that hands out scripted streams or failures; once the script runs out, the last
// entry repeats.
class FakeExchangeEnv final : public ExchangeEnv {
 public:
  using Connection = std::variant<std::function<std::unique_ptr<FakeStream>()>, ConnectFailure>;

  Clock::time_point clock{};
  std::chrono::nanoseconds yield_cost = std::chrono::milliseconds(1);
  std::chrono::nanoseconds connect_cost{0};
  std::deque<Connection> script;
  int connects = 0;
  int yields = 0;

  Clock::time_point now() override { return clock; }
  void yield() override {
    ++yields;
    clock += yield_cost;
  }
  ConnectResult connect_before(std::string_view, Clock::time_point deadline) override {
    if (clock >= deadline) return tl::unexpected(ConnectFailure{Error(std::string(vesk_tui_core::protocol::DEADLINE_EXPIRED)), true});
    ++connects;
    clock += connect_cost;
    Connection next = script.front();
    if (script.size() > 1) script.pop_front();
    if (auto* failure = std::get_if<ConnectFailure>(&next)) return tl::unexpected(*failure);
    return std::unique_ptr<Stream>(std::get<0>(next)());
  }
};

}  // namespace vesk_tui_hook::testing
