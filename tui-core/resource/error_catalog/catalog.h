#pragma once

#include <cstddef>
#include <string_view>

#include "tui-core/json/json.h"

namespace vesk_tui_core::resource {

// The protocol's resource operation catalog, embedded at build time and parsed on first use
// (once, safe under concurrent first use). The parsed value lives until the process ends.
// A parse failure stops the process.
class Catalog {
 public:
  // The whole parsed document.
  const Json& get() const;
  // The member of "errors" named `code`, or null when there is none.
  const Json* error_contract(std::string_view code) const;
  // The member of "types" named `name`, or null when there is none.
  const Json* type(std::string_view name) const;
};

inline constexpr Catalog CATALOG{};

// The embedded document's bytes, exactly as kept in the source tree.
std::string_view catalog_text();

// How many times this process has parsed the catalog (0 or 1); for tests.
std::size_t catalog_parse_count();

// Parses a catalog document, its strings decoded so threads may share it; stops with
// "checked-in resource operation catalog: <reason>" when `text` is not one JSON value. The
// loader's parse step, separate so its stop can be tested.
JsonDocument parse_catalog(std::string_view text);

}  // namespace vesk_tui_core::resource
