#include "tests/support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tui-core/platform/fd.h"

namespace vesk_test {

SmallDisk::SmallDisk(const std::string& at, const std::string& size) : at_(at) {
  ::mkdir(at.c_str(), 0700);
  // A refused mount is only recorded, so a test can look at mounted() and skip.
  mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // Detaching works even while files on the disk are open, and it must precede rmdir, which cannot
  // remove a mount point.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  ::rmdir(at_.c_str());
}

void SmallDisk::fill(const std::string& name) const {
  const vesk_tui_core::platform::Fd fd(::open((at_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const std::string block(512, 'x');
  // A short write goes round again; the loop ends once nothing more can be written.
  while (fd.valid() && ::write(fd.get(), block.data(), block.size()) > 0) {
  }
}

}  // namespace vesk_test
