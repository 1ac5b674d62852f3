/*
 * Reads and appends whole files for tests, and imitates a server's journal rotation with renames
 * and a hard link.
 */
#include "tests/support/files.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vesk_test {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void append_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

bool rotate_journal(const std::string& path, const std::string& first) {
  // Goes from the highest number down so that no file lands on one not yet moved: .2 becomes .3
  // before .1 becomes .2. Gaps in the numbering are ignored.
  for (int n = 9; n >= 1; --n)
    std::rename((path + "." + std::to_string(n)).c_str(), (path + "." + std::to_string(n + 1)).c_str());
  if (::link(path.c_str(), (path + ".1").c_str()) != 0) return false;
  append_file(path + ".next", first);
  // The rename replaces `path` in one step, so a reader finds the old journal or the new one
  // there, never nothing.
  return std::rename((path + ".next").c_str(), path.c_str()) == 0;
}

}  // namespace vesk_test
