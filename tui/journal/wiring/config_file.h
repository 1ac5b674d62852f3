#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "tui-core/error.h"

// A file of someone else's program (an agent's settings) that wire rewrites: read once, checked,
// and replaced whole so that a crash or a full disk never leaves half a file.
namespace vesk_tui_journal {

// The suffix of the one backup kept of a file, made before its first change.
inline constexpr std::string_view BACKUP_SUFFIX = ".vesk-backup";

// No agent's settings come near this; a larger file is not read, so it cannot exhaust memory.
inline constexpr std::size_t MAX_CONFIG_BYTES = std::size_t{16} << 20;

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
// file made read-only on purpose, whoever runs this), is larger than MAX_CONFIG_BYTES or cannot
// be read; and when its folder (or, for a file still to be made, the nearest folder above it
// that exists) belongs to another user or may be written by group or others, who could then
// replace what is written.
vesk_tui_core::Result<ConfigFile> read_config_file(const std::string& path);

// The bytes of the file at `path`, whoever owns it (a file only read, such as the plugin wire
// installs). Fails when it cannot be read or is larger than MAX_CONFIG_BYTES.
vesk_tui_core::Result<std::string> read_whole_file(const std::string& path);

// Replaces the file read as `file` with `bytes`: copies the original first to PATH.vesk-backup
// (mode 0600) unless a backup of ours exists already, then writes a temporary file in the same
// directory with the original's mode (a new file: 0644 less the umask), syncs it and renames it
// over PATH. The original's group is kept where we may set it; where not, the group's bits are
// cleared, since the group would be another one. Fails, leaving the file as it was, when it
// changed since it was read, when PATH.vesk-backup is something other than a backup of ours (a
// link, a file of another user's or one others may read), or any step fails; a backup this call
// made is then removed, since it holds no text that was replaced. Returns the backup made, or ""
// when none was.
vesk_tui_core::Result<std::string> replace_config_file(const ConfigFile& file, std::string_view bytes);

// Creates the missing directories above `path` (mode 0755 less the umask: never writable by
// group or others).
vesk_tui_core::Status make_parent_directories(const std::string& path);

// Checks that no folder from `base` down to the file `relative` names (both excluded) is a
// symbolic link, so a project's file is written inside the project. Folders still missing are
// fine: they are made later. Fails naming the link.
vesk_tui_core::Status check_no_linked_folders(const std::string& base, std::string_view relative);

}  // namespace vesk_tui_journal
