/*
 * Escapes regex metacharacters and anchors the result: a.b becomes ^a\.b, then a line feed and $.
 */
#include "tests/support/stop_regex.h"

namespace vesk_test {

std::string exact_stop_regex(std::string_view message) {
  std::string out = "^";
  for (char c : message) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  out += "\n$";
  return out;
}

}  // namespace vesk_test
