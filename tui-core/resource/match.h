#pragma once

#include "tui-core/json/json.h"

namespace vesk_tui_core::resource {

// Whether `value` conforms to the catalog type description `type`. Whatever it does not
// positively recognise is a mismatch. May load the catalog when it follows a "ref".
bool catalog_value_matches(const Json& value, const Json& type);

}  // namespace vesk_tui_core::resource
