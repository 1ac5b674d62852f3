#include "tui/usage/transcript_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tui-core/platform/fd.h"

namespace vesk_usage {

using vesk_tui_core::fail;

vesk_tui_core::Result<std::string> read_transcript_file(const std::string& path, unsigned uid,
                                                        std::uint64_t max_bytes) {
  vesk_tui_core::platform::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(vesk_tui_core::Error::with_os_error("open " + path + ": " + std::strerror(errno), errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("stat " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
  if (st.st_uid != uid) return fail(path + " belongs to another user");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return fail(path + " is larger than " + std::to_string(max_bytes) + " bytes");
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read " + path + ": " + std::strerror(errno));
    if (n == 0) break;  // cut shorter meanwhile: what was there is read
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace vesk_usage
