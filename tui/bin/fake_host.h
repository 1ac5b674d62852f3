#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "tui/bin/host.h"

namespace vesk_tui_hook::testing {

// A scripted Host: variables from a map, standard input from a string (or an errno), and random
// bytes that count up from `random_start` (or an errno).
class FakeHost final : public Host {
 public:
  std::map<std::string, std::string> variables;
  std::string input;
  int read_error = 0;    // errno of every read when non-zero
  int random_error = 0;  // errno of random_bytes when non-zero
  unsigned char random_start = 0;
  std::size_t consumed = 0;  // bytes of `input` handed out so far

  std::optional<std::string_view> env(const char* name) override {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return std::string_view(found->second);
  }

  vesk_tui_core::Result<std::size_t> read_stdin(char* buffer, std::size_t limit) override {
    if (read_error != 0) return vesk_tui_core::fail(vesk_tui_core::Error::from_errno(read_error));
    const std::size_t n = std::min(limit, input.size() - consumed);
    std::memcpy(buffer, input.data() + consumed, n);
    consumed += n;
    return n;
  }

  vesk_tui_core::Status random_bytes(unsigned char* out, std::size_t size) override {
    if (random_error != 0) return vesk_tui_core::fail(vesk_tui_core::Error::from_errno(random_error));
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(random_start + i);
    return {};
  }
};

}  // namespace vesk_tui_hook::testing
