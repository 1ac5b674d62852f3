#pragma once

#include <string>
#include <string_view>

namespace vesk_test {

// A death-test regex that matches exactly `message` and the line feed of the stop, nothing else.
std::string exact_stop_regex(std::string_view message);

}  // namespace vesk_test
