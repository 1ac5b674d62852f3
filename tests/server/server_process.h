#pragma once

// What the server's unit tests include by this name; new tests include the headers of
// tests/support that they use.
#include "tests/support/files.h"
#include "tests/support/json_literal.h"
#include "tests/support/protocol_lines.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace vesk_test {

using vesk_tui_core::Json;
using vesk_tui_core::JsonDocument;

}  // namespace vesk_test
