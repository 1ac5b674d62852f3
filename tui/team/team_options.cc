#include "tui/team/team_options.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "tui-core/text.h"
#include "tui/team/pg.h"

namespace vesk_team {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

Status check_origin(const std::string& name) {
  if (name.empty()) return fail("--machine needs a name");
  if (name.size() > MAX_ORIGIN_BYTES)
    return fail("--machine takes a name of at most " + std::to_string(MAX_ORIGIN_BYTES) + " bytes");
  if (!vesk_tui_core::is_valid_utf8(name)) return fail("--machine takes a name in UTF-8");
  // Every view prints the name: what does not print, or moves the text, would act on a terminal.
  if (vesk_tui_core::escape_unprintable(name) != name || vesk_tui_core::trim_white_space(name) != name)
    return fail("--machine takes a name of printable characters, without white space at either end, not " +
                vesk_tui_core::debug_text(name));
  return {};
}

Result<std::string> default_origin() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0)
    return fail(Error("this machine's host name", Error::from_errno(errno)));
  if (auto checked = check_origin(name); !checked)
    return fail("the host name " + vesk_tui_core::debug_text(name) + " cannot name this machine (" +
                checked.error().chain() + "): give --machine NAME");
  return std::string(name);
}

Result<std::optional<TeamOptions>> team_options(const std::optional<std::string>& replicate,
                                                const std::optional<std::string>& machine) {
  if (!replicate) {
    if (machine) return fail("--machine names this machine in a team database: it needs --replicate URL");
    return std::optional<TeamOptions>();
  }
  // Refused before anything starts: a password here is in the process list for every user to read.
  if (auto url = check_team_url(*replicate); !url) return fail("--replicate: " + url.error().chain());
  TeamOptions options{*replicate, machine.value_or("")};
  if (!machine) {
    auto host = default_origin();
    if (!host) return fail(host.error());
    options.origin = *host;
  }
  if (auto checked = check_origin(options.origin); !checked) return fail(checked.error());
  return std::optional<TeamOptions>(std::move(options));
}

}  // namespace vesk_team
