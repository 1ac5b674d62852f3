#pragma once

#include <string>
#include <string_view>

namespace vesk_tui_core::resource {

// A death-test regex that matches exactly `message` and the line feed of the stop, nothing else.
inline std::string exact_stop_regex(std::string_view message) {
  std::string out = "^";
  for (char c : message) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  out += "\n$";
  return out;
}

}  // namespace vesk_tui_core::resource
