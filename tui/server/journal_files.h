#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where a rotated journal's older files are: beside it, as FILE.1 (the newest) up to FILE.N.
// The server that rotates and the journal reader (journal_reader.h) both name them through here.
namespace vesk_tui_server {

// The `n`th rotated file of the journal at `path` (n >= 1): `path` + "." + n.
std::string rotated_journal_path(const std::string& path, unsigned n);

// The numbers of the rotated files that exist beside `path`, ascending (newest first). Names
// with a leading zero, a sign or anything after the digits are not the journal's.
std::vector<unsigned> rotated_journal_numbers(const std::string& path);

// The journal's files oldest first: the rotated ones from the highest number down, then `path`
// itself (listed whether or not it exists).
std::vector<std::string> journal_files_oldest_first(const std::string& path);

}  // namespace vesk_tui_server
