#include "tui/server/journal_files.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>

namespace vesk_tui_server {

std::string rotated_journal_path(const std::string& path, unsigned n) { return path + "." + std::to_string(n); }

std::vector<unsigned> rotated_journal_numbers(const std::string& path) {
  const std::filesystem::path journal(path);
  const std::string parent = journal.parent_path().string();
  const std::string prefix = journal.filename().string() + ".";
  std::vector<unsigned> numbers;
  DIR* dir = ::opendir(parent.empty() ? "." : parent.c_str());
  if (dir == nullptr) return numbers;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    std::string_view digits = name.substr(prefix.size());
    if (digits[0] < '1' || digits[0] > '9' || digits.size() > 9) continue;
    unsigned n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size()) numbers.push_back(n);
  }
  ::closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::vector<std::string> journal_files_oldest_first(const std::string& path) {
  std::vector<std::string> files;
  const std::vector<unsigned> numbers = rotated_journal_numbers(path);
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) files.push_back(rotated_journal_path(path, *it));
  files.push_back(path);
  return files;
}

}  // namespace vesk_tui_server
