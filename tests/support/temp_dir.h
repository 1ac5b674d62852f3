#pragma once

#include <string>

namespace vesk_test {

// A private directory (mode 0700, from mkdtemp) under /tmp, short enough that socket paths in it
// fit a socket address; removed with all it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `path()` + "/" + `name`; the name may hold any bytes but "/" and NUL.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace vesk_test
