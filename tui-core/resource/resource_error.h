#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "tui-core/error.h"
#include "tui-core/json/json.h"

namespace vesk_tui_core::resource {

// A structured error of the resource model. Every instance satisfies the catalog contract of its
// code: the only ways to build one are make() and invalid_id(), which stop the process otherwise.
class ResourceError {
 public:
  // Builds the error. Stops when `code` is not one of the eighteen codes, or when the details and
  // flag break the code's catalog contract. (Spelled make: `new` is reserved in C++.)
  static ResourceError make(std::string_view code, std::string message, JsonDocument details, bool retryable);

  // The invalid-identity error ("selector.invalid") for a rejected public identity text.
  static ResourceError invalid_id(std::string_view type_name, std::string_view value);

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const Json& details() const { return details_.root(); }
  bool retryable() const { return retryable_; }

  // "ResourceError { code: ..., message: ..., details: ..., retryable: ... }"
  std::string diagnostic() const;

 private:
  ResourceError(std::string code, std::string message, JsonDocument details, bool retryable)
      : code_(std::move(code)), message_(std::move(message)), details_(std::move(details)), retryable_(retryable) {}

  std::string code_;
  std::string message_;
  JsonDocument details_;
  bool retryable_;
};

// Displays the error as its message, whatever width or fill the stream asks for. Inline, so that
// a program that never prints one does not link the stream machinery and its start-up cost.
inline std::ostream& operator<<(std::ostream& out, const ResourceError& error) {
  // write() ignores width and fill; clear the width so it does not carry over to the next item.
  out.write(error.message().data(), static_cast<std::streamsize>(error.message().size()));
  out.width(0);
  return out;
}

// The error value that carries `error` and shows its message.
Error to_error(ResourceError error);

// The resource error that `error` itself carries (its causes are not searched), or null.
const ResourceError* resource_error_of(const Error& error);

// Whether `details` and `retryable` satisfy the catalog contract of `code`.
bool catalog_error_contract_matches(std::string_view code, const Json& details, bool retryable);

}  // namespace vesk_tui_core::resource
