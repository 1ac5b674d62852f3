/*
 * Turns a path into a listening Unix-domain socket inside a private directory, and removes the
 * socket file again when the listener ends. Binding checks the address first, then the directory,
 * then whatever already sits at the path, and creates a socket only once all three pass. The
 * device and inode numbers read after binding go into the Listener, whose destructor uses them to
 * recognise its own file.
 */
#include "tui/server/listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tui-core/platform/transport/unix_stream.h"
#include "tui-core/platform/unix_address.h"

namespace vesk_tui_server {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Status;
using vesk_tui_core::platform::Fd;

namespace {

// Anyone who can enter the directory could connect, or swap the socket file, so it must be ours alone.
Status check_private_directory(const std::string& dir) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the directory's place fails the S_ISDIR
  // check below even when it points to a suitable directory.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(Error("socket directory " + dir, Error::from_errno(errno)));
    if (::mkdir(dir.c_str(), 0700) != 0)
      return fail(Error("create socket directory " + dir, Error::from_errno(errno)));
    // Read again so that a directory just created passes the same three checks as one found here.
    if (::lstat(dir.c_str(), &st) != 0) return fail(Error("socket directory " + dir, Error::from_errno(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return fail("socket directory " + dir + " is not a directory");
  if (st.st_uid != ::geteuid()) return fail("socket directory " + dir + " is not owned by this user");
  // 077 covers every group and other bit: mode 0750 leaves 050 and is refused, 0700 leaves 0.
  if ((st.st_mode & 077) != 0)
    return fail("socket directory " + dir + " is open to group or others; use a directory of mode 0700");
  return {};
}

// A socket file is stale when nothing accepts connections on it.
Status clear_stale_socket(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(Error(path, Error::from_errno(errno)));
  }
  if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and is not a socket; refusing to replace it");
  auto probe = vesk_tui_core::platform::transport::UnixStream::connect(path);
  if (probe) return fail("a server is already listening on " + path);
  // Only a refused connection proves that nobody listens. After any other error, such as a denied
  // permission, the file stays and the start fails.
  if (probe.error().os_error() != ECONNREFUSED) return fail(Error("probe " + path, probe.error()));
  // ENOENT means the file went away since the probe, which is the result wanted here.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(Error("remove stale socket " + path, Error::from_errno(errno)));
  return {};
}

}  // namespace

vesk_tui_core::Result<Listener> Listener::bind(const std::string& path) {
  auto address = vesk_tui_core::platform::unix_address(path);
  if (!address) return fail(address.error());
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // A bare name such as "s.sock" has no parent path; its directory is the current one.
  if (dir.empty()) dir = std::filesystem::path(".");
  if (auto ok = check_private_directory(dir.string()); !ok) return fail(ok.error());
  if (auto ok = clear_stale_socket(path); !ok) return fail(ok.error());

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(Error("socket", Error::from_errno(errno)));
  // bind() creates the file with the umask applied; no moment exists where others may connect.
  const mode_t old_mask = ::umask(0177);
  // Under the mask 0177 the socket file gets mode 0777 & ~0177 = 0600.
  const int rc = ::bind(fd.get(), address->get(), address->length);
  const int saved = errno;
  ::umask(old_mask);
  if (rc != 0) return fail(Error("bind " + path, Error::from_errno(saved)));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || ::listen(fd.get(), 128) != 0) {
    // Kept before the unlink, which may overwrite errno with a failure of its own.
    const int failed = errno;
    ::unlink(path.c_str());
    return fail(Error("listen on " + path, Error::from_errno(failed)));
  }
  return Listener(path, std::move(fd), st.st_dev, st.st_ino);
}

Listener::~Listener() {
  if (!fd_.valid()) return;
  fd_.reset();
  // Another server may have replaced a file we no longer own; leave that one alone.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
}

}  // namespace vesk_tui_server
