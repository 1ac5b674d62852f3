#include "tui/server/listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vesk_tui_server {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;
using vesk_tui_core::Status;

namespace {

Result<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path))
    return fail("socket path must have 1 to " + std::to_string(sizeof(address.sun_path) - 1) + " bytes");
  if (path.find('\0') != std::string::npos) return fail("socket path holds a NUL byte");
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// Anyone who can enter the directory could connect, or swap the socket file, so it must be ours alone.
Status check_private_directory(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(Error("socket directory " + dir, Error::from_errno(errno)));
    if (::mkdir(dir.c_str(), 0700) != 0)
      return fail(Error("create socket directory " + dir, Error::from_errno(errno)));
    if (::lstat(dir.c_str(), &st) != 0) return fail(Error("socket directory " + dir, Error::from_errno(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return fail("socket directory " + dir + " is not a directory");
  if (st.st_uid != ::geteuid()) return fail("socket directory " + dir + " is not owned by this user");
  if ((st.st_mode & 077) != 0)
    return fail("socket directory " + dir + " is open to group or others; use a directory of mode 0700");
  return {};
}

// A socket file is stale when nothing accepts connections on it.
Status clear_stale_socket(const std::string& path, const sockaddr_un& address) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(Error(path, Error::from_errno(errno)));
  }
  if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and is not a socket; refusing to replace it");
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return fail(Error("socket", Error::from_errno(errno)));
  int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  int saved = errno;
  ::close(probe);
  if (rc == 0) return fail("a server is already listening on " + path);
  if (saved != ECONNREFUSED) return fail(Error("probe " + path, Error::from_errno(saved)));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(Error("remove stale socket " + path, Error::from_errno(errno)));
  return {};
}

}  // namespace

Result<Listener> Listener::bind(const std::string& path) {
  auto address = address_of(path);
  if (!address) return fail(address.error());
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = std::filesystem::path(".");
  if (auto ok = check_private_directory(dir.string()); !ok) return fail(ok.error());
  if (auto ok = clear_stale_socket(path, *address); !ok) return fail(ok.error());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error("socket", Error::from_errno(errno)));
  // bind() creates the file with the umask applied; no moment exists where others may connect.
  mode_t old_mask = ::umask(0177);
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  int saved = errno;
  ::umask(old_mask);
  if (rc != 0) {
    ::close(fd);
    return fail(Error("bind " + path, Error::from_errno(saved)));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || ::listen(fd, 128) != 0) {
    saved = errno;
    ::unlink(path.c_str());
    ::close(fd);
    return fail(Error("listen on " + path, Error::from_errno(saved)));
  }
  return Listener(path, fd, st.st_dev, st.st_ino);
}

Listener::Listener(Listener&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), dev_(other.dev_), ino_(other.ino_) {
  other.fd_ = -1;
}

Listener::~Listener() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Another server may have replaced a file we no longer own; leave that one alone.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
}

}  // namespace vesk_tui_server
