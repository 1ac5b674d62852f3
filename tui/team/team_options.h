#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tui-core/error.h"

// serve's team options: --replicate URL, the team database to copy every record into, and
// --machine NAME, the origin its rows carry.
namespace vesk_team {

// The longest --machine name.
inline constexpr std::size_t MAX_ORIGIN_BYTES = 128;

struct TeamOptions {
  std::string url;     // checked by check_team_url
  std::string origin;  // checked by check_origin
};

// Checks a --machine name: 1 to MAX_ORIGIN_BYTES bytes of UTF-8 without control characters or
// white space at either end. Fails with a message for the user.
vesk_tui_core::Status check_origin(const std::string& name);

// This machine's host name, the origin when --machine is not given; fails when it has none fit.
vesk_tui_core::Result<std::string> default_origin();

// The team options as the command line gave them (the last value of each): nothing without
// --replicate, the host name as the origin without --machine. Fails with a message for the user
// on --machine alone, a URL that cannot be read or holds a password, or a name that is not one.
vesk_tui_core::Result<std::optional<TeamOptions>> team_options(const std::optional<std::string>& replicate,
                                                               const std::optional<std::string>& machine);

}  // namespace vesk_team
