/*
 * Judges the owner before the mode bits, so an entry failing both tests is reported as another
 * user's.
 */
#include "tui-core/platform/write_access.h"

namespace vesk_tui_core::platform {

std::optional<std::string> others_may_change(const struct stat& st, uid_t user) {
  const bool folder = S_ISDIR(st.st_mode);
  if (st.st_uid != user && !(folder && st.st_uid == 0)) return "belongs to another user";
  // A folder of mode 01777 passes; 0777 does not.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(folder && (st.st_mode & S_ISVTX) != 0))
    return "may be written by group or others";
  return std::nullopt;
}

}  // namespace vesk_tui_core::platform
