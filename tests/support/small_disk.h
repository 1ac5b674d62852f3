#pragma once

#include <string>

namespace vesk_test {

// A tmpfs of `size` (mount's notation, "64k") mounted at a new folder `at` for a test, unmounted
// when destroyed. Mounting needs root (CAP_SYS_ADMIN); mounted() says whether it worked.
class SmallDisk {
 public:
  SmallDisk(const std::string& at, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Writes a file `name` on the disk until it is full.
  void fill(const std::string& name) const;

 private:
  std::string at_;
  bool mounted_ = false;
};

}  // namespace vesk_test
