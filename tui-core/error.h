#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vesk_tui_core {

// What a module above this one attaches to an error so that its own callers can find it again
// (the resource module's structured errors). Opaque here: this layer only carries it.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

// An error value: a message and an optional cause, forming a chain.
// Copies share the immutable cause chain, so passing errors around is cheap.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The operating system's description of `errno_value`, keeping the number for callers that
  // class failures by it (the exchange's retry decision).
  static Error from_errno(int errno_value);
  // An error with its own message that still classes as `errno_value` (an invalid path, say).
  static Error with_os_error(std::string message, int errno_value);

  // An error showing `message` that carries `detail` for the module that made it.
  static Error with_detail(std::string message, std::shared_ptr<const ErrorDetail> detail);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The errno this error was made from, or 0.
  int os_error() const { return os_error_; }
  // The detail carried by this error (not its causes), or null.
  const ErrorDetail* detail() const { return detail_.get(); }

  // The messages of the chain joined by ": ".
  std::string chain() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int os_error_ = 0;
  std::shared_ptr<const ErrorDetail> detail_;
};

template <typename T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) { return tl::unexpected<Error>(Error(std::move(message))); }
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace vesk_tui_core
