#include "tui/journal/wiring/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tui-core/platform/fd.h"
#include "tui-core/platform/write_access.h"

namespace vesk_tui_journal {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;
using vesk_tui_core::platform::Fd;
using vesk_tui_core::platform::write_all;

namespace {

Error os_error(const std::string& what) { return Error(what, Error::from_errno(errno)); }

std::string too_large(const std::string& path) {
  return path + " is larger than " + std::to_string(MAX_CONFIG_BYTES >> 20) +
         " MiB, more than any agent's settings; left unchanged";
}

// Reads to the end, up to MAX_CONFIG_BYTES (a file may grow after its size was looked at).
Result<std::string> read_all(int fd, const std::string& path) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error("cannot read " + path, Error::from_errno(errno)));
    if (n == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(n) > MAX_CONFIG_BYTES) return fail(too_large(path));
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string directory_of(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

// Whatever the umask, a new file is never writable by group or others.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~mask;
}

// Why the existing `path` is not a backup this program made, or nothing when it is one.
std::optional<std::string> not_our_backup(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "cannot be looked at";
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != ::geteuid()) return "belongs to another user";
  if (st.st_nlink != 1) return "has other hard links";
  if ((st.st_mode & 077) != 0) return "may be read by group or others";
  return std::nullopt;
}

// The backup, written once: O_EXCL keeps an existing backup as it is, and anything else found
// there in its place refuses the change.
Result<std::string> make_backup(const ConfigFile& file) {
  const std::string path = file.path + std::string(BACKUP_SUFFIX);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    if (errno != EEXIST) return fail(os_error("back up to " + path));
    if (auto why = not_our_backup(path))
      return fail(path + " is in the way of the backup and is not one of ours (it " + *why +
                  "); move it away and run again; nothing was written");
    return std::string();
  }
  if (auto written = write_all(fd.get(), file.bytes); !written || ::fsync(fd.get()) != 0 || !fd.close()) {
    const Error cause = written ? Error::from_errno(errno) : written.error();
    ::unlink(path.c_str());
    return fail(Error("back up to " + path, cause));
  }
  return path;
}

bool same_file(const ConfigFile& file, const struct stat& now) {
  return now.st_dev == file.device && now.st_ino == file.inode && now.st_size == file.size &&
         now.st_mtim.tv_sec == file.modified.tv_sec && now.st_mtim.tv_nsec == file.modified.tv_nsec;
}

// The file is as it was read: still absent, or the same inode, size and time.
Status unchanged_since_read(const ConfigFile& file) {
  struct stat now {};
  const bool present = ::lstat(file.path.c_str(), &now) == 0;
  if (present != file.exists || (present && !same_file(file, now)))
    return fail(file.path + " changed while it was being edited; nothing was written, run again");
  return {};
}

// The folder the file is in must be the user's alone, or another user could swap the file.
Status check_folder_of(const std::string& path) {
  std::filesystem::path folder = directory_of(path);
  struct stat st {};
  while (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT || !folder.has_relative_path()) return fail(os_error("cannot look at " + folder.string()));
    folder = folder.parent_path();
  }
  if (auto reason = vesk_tui_core::platform::others_may_change(st, ::geteuid()))
    return fail("the folder " + folder.string() + " " + *reason + ", who could replace what is written in it; " +
                path + " was left unchanged");
  return {};
}

}  // namespace

Result<ConfigFile> read_config_file(const std::string& path) {
  ConfigFile file;
  file.path = path;
  if (auto folder = check_folder_of(path); !folder) return fail(folder.error());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return file;
    return fail(os_error("cannot look at " + path));
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ignored;
    const auto target = std::filesystem::read_symlink(path, ignored);
    return fail(path + " is a symbolic link" + (ignored ? "" : " to " + target.string()) +
                "; editing it would replace the link, so give the file it points to with --config");
  }
  if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
  if (st.st_nlink > 1) return fail(path + " has other hard links, which replacing it would cut; left unchanged");
  if (st.st_uid != ::geteuid()) return fail(path + " belongs to another user; left unchanged");
  if ((st.st_mode & S_IWUSR) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(path + " is read-only (mode " + mode + "); left unchanged");
  }
  if (static_cast<std::uint64_t>(st.st_size) > MAX_CONFIG_BYTES) return fail(too_large(path));
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error("cannot open " + path));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
    return fail(path + " changed while it was being read; run again");
  auto bytes = read_all(fd.get(), path);
  if (!bytes) return fail(bytes.error());
  file.exists = true;
  file.bytes = std::move(*bytes);
  file.device = st.st_dev;
  file.inode = st.st_ino;
  file.size = st.st_size;
  file.modified = st.st_mtim;
  file.mode = st.st_mode & 07777;
  file.group = st.st_gid;
  return file;
}

Result<std::string> read_whole_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error("cannot open " + path));
  return read_all(fd.get(), path);
}

Result<std::string> replace_config_file(const ConfigFile& file, std::string_view bytes) {
  if (auto same = unchanged_since_read(file); !same) return fail(same.error());
  std::string backup;
  if (file.exists) {
    auto made = make_backup(file);
    if (!made) return fail(made.error());
    backup = std::move(*made);
  }
  // A change that does not happen leaves no backup of its own behind: the next run's backup must
  // hold what that run replaces (an editor's save in between included), not this run's text.
  const auto drop_backup = [&] {
    if (!backup.empty()) ::unlink(backup.c_str());
  };
  std::string temp = file.path + ".vesk-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  Fd fd(::mkstemp(name.data()));
  if (!fd.valid()) {
    auto error = os_error("cannot create a temporary file in " + directory_of(file.path));
    drop_backup();
    return fail(error);
  }
  temp.assign(name.data());
  const auto abandon = [&](const std::string& what) {
    const Error cause = Error::from_errno(errno);
    ::unlink(temp.c_str());
    drop_backup();
    return fail(Error(what, cause));
  };
  mode_t mode = file.exists ? file.mode : new_file_mode();
  // The group too, as far as we may set it; a group we are not in stays ours, and the bits meant
  // for the original group must not go to it. Then the mode, which a change of group can clear
  // bits of.
  if (file.exists) {
    struct stat made {};
    if (::fchown(fd.get(), static_cast<uid_t>(-1), file.group) != 0) {
      // not a group of ours: the check below clears its bits
    }
    if (::fstat(fd.get(), &made) != 0) return abandon("cannot look at " + temp);
    if (made.st_gid != file.group) mode &= ~static_cast<mode_t>(S_IRWXG);
  }
  if (::fchmod(fd.get(), mode) != 0) return abandon("cannot set the mode of " + temp);
  if (auto written = write_all(fd.get(), bytes); !written) {
    ::unlink(temp.c_str());
    drop_backup();
    return fail(Error("cannot write " + temp, written.error()));
  }
  if (::fsync(fd.get()) != 0) return abandon("cannot sync " + temp);
  if (!fd.close()) return abandon("cannot write " + temp);
  if (auto same = unchanged_since_read(file); !same) {
    ::unlink(temp.c_str());
    drop_backup();
    return fail(same.error());
  }
  if (::rename(temp.c_str(), file.path.c_str()) != 0) return abandon("cannot replace " + file.path);
  // The rename is durable once the directory is synced; a failure here loses nothing written.
  Fd dir(::open(directory_of(file.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return backup;
}

Status make_parent_directories(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::filesystem::path made;
  for (const auto& part : parent) {
    made /= part;
    if (::mkdir(made.c_str(), 0755) == 0 || errno == EEXIST) continue;
    const Error cause = Error::from_errno(errno);
    struct stat st {};
    if (::stat(made.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return fail(Error("cannot create " + made.string(), cause));
  }
  return {};
}

Status check_no_linked_folders(const std::string& base, std::string_view relative) {
  std::filesystem::path folder = base;
  const std::filesystem::path parent = std::filesystem::path(relative).parent_path();
  for (const auto& part : parent) {
    folder /= part;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return fail(os_error("cannot look at " + folder.string()));
    }
    if (S_ISLNK(st.st_mode))
      return fail(folder.string() + " is a symbolic link, and the project's hooks are written only inside the "
                                    "project; nothing was written");
  }
  return {};
}

}  // namespace vesk_tui_journal
