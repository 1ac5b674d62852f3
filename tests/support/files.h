#pragma once

#include <string>
#include <vector>

namespace vesk_test {

// The bytes of the file at `path`; empty when it cannot be read.
std::string read_file(const std::string& path);
// The lines of the file at `path`, without their line feeds; empty when it cannot be read.
std::vector<std::string> read_lines(const std::string& path);
// Appends `bytes` to the file at `path`, creating it when it is missing.
void append_file(const std::string& path, const std::string& bytes);
// Renames the journal at `path` and its rotated files as a server's rotation does: FILE.N becomes
// FILE.N+1 (N up to 9), FILE gets the second name FILE.1, and a new file holding `first` takes the
// name FILE. False when a step fails.
bool rotate_journal(const std::string& path, const std::string& first = "");

}  // namespace vesk_test
