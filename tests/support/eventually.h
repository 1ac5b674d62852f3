#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vesk_test {

// Waits (bounded, 5 s) until `ready` holds; whether it does.
inline bool eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

}  // namespace vesk_test
