/*
 * Builds a terminal identity only from text that resource_id_has_kind accepts, and otherwise
 * returns an error naming the type and text.
 */
#include "tui-core/resource/terminal_public_id.h"

#include "tui-core/resource/scope.h"

namespace vesk_tui_core::resource {

tl::expected<TerminalPublicId, ResourceError> TerminalPublicId::parse(std::string_view text) {
  if (!resource_id_has_kind(text, "terminal")) {
    return tl::unexpected(ResourceError::invalid_id("TerminalPublicId", text));
  }
  return TerminalPublicId(std::string(text));
}

}  // namespace vesk_tui_core::resource
