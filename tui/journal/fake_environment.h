#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tui/journal/environment.h"

namespace vesk_tui_journal::testing {

// A scripted Environment: variables and files from maps, a clock that moves only when slept on.
class FakeEnvironment final : public Environment {
 public:
  std::map<std::string, std::string, std::less<>> variables;
  // "" makes current_folder fail, as when the folder was removed.
  std::string folder = "/home/user/project";
  std::int64_t clock_ms = 1765791000000;  // 2025-12-15T09:30:00Z
  std::chrono::milliseconds slept{0};
  // Every path that exists, as stat sees it; a path missing here fails with ENOENT.
  std::map<std::string, FileStatus> files;
  // What lstat sees where it differs from stat: the symbolic links.
  std::map<std::string, FileStatus> links;
  std::set<std::string> executable;
  uid_t uid = 1000;
  std::vector<std::string> servers;  // the sockets running servers listen on
  std::string program = "";          // the folder of this program; "" when it cannot be told

  std::optional<std::string> variable(std::string_view name) const override {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }

  vesk_tui_core::Result<std::string> current_folder() const override {
    if (folder.empty()) return vesk_tui_core::fail(vesk_tui_core::Error::from_errno(ENOENT));
    return folder;
  }

  std::int64_t now_ms() const override { return clock_ms; }

  void sleep(std::chrono::milliseconds duration) override {
    slept += duration;
    clock_ms += duration.count();
  }

  vesk_tui_core::Result<FileStatus> file_status(const std::string& path, bool follow_link) const override {
    if (!follow_link)
      if (const auto link = links.find(path); link != links.end()) return link->second;
    const auto found = files.find(path);
    if (found == files.end()) return vesk_tui_core::fail(vesk_tui_core::Error::from_errno(ENOENT));
    return found->second;
  }

  bool may_execute(const std::string& path) const override { return executable.count(path) != 0; }

  uid_t user() const override { return uid; }

  std::vector<std::string> serving_sockets() const override { return servers; }

  std::optional<std::string> program_folder() const override {
    if (program.empty()) return std::nullopt;
    return program;
  }

  // Adds a file of `type` (S_IFREG, S_IFDIR, S_IFSOCK) with `permissions`, owned by this user.
  void add(const std::string& path, mode_t type, mode_t permissions) { files[path] = FileStatus{type | permissions, uid}; }
};

}  // namespace vesk_tui_journal::testing
