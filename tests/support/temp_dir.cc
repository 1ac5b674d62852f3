/*
 * Creates a uniquely named directory and deletes it with its owner.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vesk_test {

TempDir::TempDir() {
  // A writable array, since mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/vesk-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vesk_test
