#include "tests/support/json_literal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesk_test {

vesk_tui_core::JsonDocument json(std::string_view text) {
  auto document = vesk_tui_core::read_json(text);
  if (!document) {
    std::fprintf(stderr, "test JSON literal does not read: %s\n", document.error().message().c_str());
    std::abort();
  }
  return std::move(*document);
}

}  // namespace vesk_test
