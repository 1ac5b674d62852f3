#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace vesk_tui_core::platform {

// What lets someone other than `user` change the file or folder `st` describes, as words that
// follow its name: "belongs to another user" or "may be written by group or others". A folder
// with the sticky bit (/tmp), where nobody may remove or replace another's entry, may be written
// by others; root, who may change anything anyway, may own a folder. Nothing when neither holds.
std::optional<std::string> others_may_change(const struct stat& st, uid_t user);

}  // namespace vesk_tui_core::platform
