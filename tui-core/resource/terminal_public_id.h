#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "tui-core/resource/resource_error.h"

namespace vesk_tui_core::resource {

// The public identity of a terminal: "term_" and 32 lower-case hexadecimal digits.
class TerminalPublicId {
 public:
  // The identity, or the invalid-identity error; the text is tested and kept byte for byte.
  static tl::expected<TerminalPublicId, ResourceError> parse(std::string_view text);

  const std::string& as_str() const { return text_; }

 private:
  explicit TerminalPublicId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace vesk_tui_core::resource
