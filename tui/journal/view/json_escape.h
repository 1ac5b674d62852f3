#pragma once

#include <string>
#include <string_view>

namespace vesk_tui_journal {

// `json`, a valid JSON text, with DEL, every C1 control, format character (bidi overrides,
// zero-width characters, ...) and line or paragraph separator written as a \u escape (a pair
// for a character beyond U+FFFF): the same values for any JSON reader, and nothing a terminal
// acts on. JSON allows these characters only inside strings, so no other byte changes.
std::string escape_json_unprintable(std::string_view json);

}  // namespace vesk_tui_journal
