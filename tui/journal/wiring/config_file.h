#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>

#include "tui-core/error.h"

// A file of someone else's program (an agent's settings) that wire rewrites: read once, checked,
// and replaced whole so that a crash or a full disk never leaves half a file.
namespace vesk_tui_journal {

// The suffix of the one backup kept of a file, made before its first change.
inline constexpr std::string_view BACKUP_SUFFIX = ".vesk-backup";

struct ConfigFile {
  std::string path;
  bool exists = false;
  std::string bytes;  // the content read; empty when the file does not exist
  // What it was when read, to notice a change before replacing it.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  mode_t mode = 0;
  gid_t group = 0;
};

// Reads `path` for rewriting; a missing file reads as a new, empty one. Fails, touching nothing,
// when it is a symbolic link (an edit would replace the link, not its target), not a regular
// file, has other hard links, belongs to another user, lacks its owner's write permission (a
// file made read-only on purpose, whoever runs this), or cannot be read.
vesk_tui_core::Result<ConfigFile> read_config_file(const std::string& path);

// The bytes of the file at `path`, whoever owns it (a file only read, such as the plugin wire installs).
vesk_tui_core::Result<std::string> read_whole_file(const std::string& path);

// Replaces the file read as `file` with `bytes`: copies the original first to PATH.vesk-backup
// (mode 0600) unless a backup exists already, then writes a temporary file in the same directory
// with the original's mode (a new file: 0666 less the umask), syncs it and renames it over PATH.
// Fails, leaving the file as it was, when it changed since it was read or any step fails.
// Returns the backup made, or "" when none was.
vesk_tui_core::Result<std::string> replace_config_file(const ConfigFile& file, std::string_view bytes);

// Creates the missing directories above `path` (mode 0777 less the umask).
vesk_tui_core::Status make_parent_directories(const std::string& path);

}  // namespace vesk_tui_journal
