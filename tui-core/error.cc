#include "tui-core/error.h"

#include <cstring>

namespace vesk_tui_core {

Error Error::from_errno(int errno_value) {
  // strerror_r: the connector thread may describe its error while the main thread does too.
  char buffer[128];
  Error error(::strerror_r(errno_value, buffer, sizeof buffer));
  error.os_error_ = errno_value;
  return error;
}

Error Error::with_os_error(std::string message, int errno_value) {
  Error error(std::move(message));
  error.os_error_ = errno_value;
  return error;
}

Error Error::with_detail(std::string message, std::shared_ptr<const ErrorDetail> detail) {
  Error error(std::move(message));
  error.detail_ = std::move(detail);
  return error;
}

std::string Error::chain() const {
  std::string out = message_;
  for (const Error* e = cause(); e != nullptr; e = e->cause()) {
    out += ": ";
    out += e->message();
  }
  return out;
}

}  // namespace vesk_tui_core
