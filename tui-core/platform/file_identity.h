#pragma once

#include <sys/stat.h>

namespace vesk_tui_core::platform {

// Whether `a` and `b` describe one file: the same inode on the same device, whatever names it has
// (a rotated journal is the file that was the journal, under another name).
inline bool same_file(const struct stat& a, const struct stat& b) { return a.st_ino == b.st_ino && a.st_dev == b.st_dev; }

}  // namespace vesk_tui_core::platform
