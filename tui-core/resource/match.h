#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tui-core/json/json.h"

namespace vesk_tui_core::resource {

// Where a value stops conforming to a catalog type, and why.
struct CatalogMismatch {
  enum class Fault {
    Value,             // the value at `path` is not of its type
    UnexpectedMember,  // `path` ends in a member that its closed object type does not list
    MissingMember,     // `path` ends in a required member that is absent
  };
  // Member names and decimal array indexes leading from the value checked to the fault; empty
  // when the value itself is at fault.
  std::vector<std::string> path;
  Fault fault = Fault::Value;
  // What is wrong there: "must be a string of 1 to 64 bytes", "unexpected member", "missing
  // required member", or what the matcher cannot read in the type.
  std::string reason;
};

// Whether `value` conforms to the catalog type description `type`. Whatever it does not
// positively recognise is a mismatch. May load the catalog when it follows a "ref".
bool catalog_value_matches(const Json& value, const Json& type);

// The first place where `value` does not conform to `type`, found by the same walk and rules as
// catalog_value_matches: nothing exactly when that answers true. An object type reached through
// a "ref" is named in its reason ("must be a JournalSubject object").
std::optional<CatalogMismatch> catalog_value_mismatch(const Json& value, const Json& type);

}  // namespace vesk_tui_core::resource
