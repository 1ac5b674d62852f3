// The journal command's Environment as the operating system gives it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tui/journal/environment.h"

namespace vesk_tui_journal {

namespace {

using vesk_tui_core::Error;
using vesk_tui_core::fail;
using vesk_tui_core::Result;

class SystemEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  Result<std::string> current_folder() const override {
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    if (error) return fail(error.message());
    return here.string();
  }

  std::int64_t now_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  Result<FileStatus> file_status(const std::string& path, bool follow_link) const override {
    struct stat st {};
    if ((follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
      return fail(Error::from_errno(errno));
    return FileStatus{st.st_mode, st.st_uid};
  }

  bool may_execute(const std::string& path) const override { return ::access(path.c_str(), X_OK) == 0; }

  uid_t user() const override { return ::geteuid(); }

  // The kernel's table of Unix sockets gives the listening ones by inode; each process of this
  // user that runs `vesk-tui-journal serve` holds its socket's inode among its descriptors.
  std::vector<std::string> serving_sockets() const override {
    std::vector<std::string> sockets;
    const std::map<std::string, std::string> listening = listening_sockets();
    if (listening.empty()) return sockets;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
      const std::string pid = process.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      struct stat st {};
      if (::stat(process.path().c_str(), &st) != 0 || st.st_uid != ::geteuid() || !runs_serve(process.path())) continue;
      std::error_code fd_error;
      for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fd_error)) {
        std::error_code link_error;
        const std::string target = std::filesystem::read_symlink(fd.path(), link_error).string();
        if (link_error || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
        const auto found = listening.find(target.substr(8, target.size() - 9));
        if (found == listening.end()) continue;
        std::string path = found->second;
        if (path.front() != '/') {
          // Bound relative to the folder the server runs in.
          const auto cwd = std::filesystem::read_symlink(process.path() / "cwd", link_error);
          if (link_error) continue;
          path = (cwd / path).lexically_normal().string();
        }
        if (std::find(sockets.begin(), sockets.end(), path) == sockets.end()) sockets.push_back(path);
      }
    }
    return sockets;
  }

  std::optional<std::string> program_folder() const override {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self.parent_path().string();
  }

 private:
  // Inode -> path of each listening Unix socket bound to a path.
  static std::map<std::string, std::string> listening_sockets() {
    // __SO_ACCEPTCON in the table's Flags column: the socket listens.
    constexpr unsigned long ACCEPTS = 0x10000;
    std::map<std::string, std::string> found;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, refs, protocol, flags, type, state, inode, path;
      if (!(fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path)) continue;
      if ((std::strtoul(flags.c_str(), nullptr, 16) & ACCEPTS) == 0 || path.empty() || path.front() == '@') continue;
      found[inode] = path;
    }
    return found;
  }

  // Whether the process at `dir` is `vesk-tui-journal serve`.
  static bool runs_serve(const std::filesystem::path& dir) {
    std::ifstream cmdline(dir / "cmdline", std::ios::binary);
    std::string program, subcommand;
    if (!std::getline(cmdline, program, '\0') || !std::getline(cmdline, subcommand, '\0')) return false;
    return std::filesystem::path(program).filename() == "vesk-tui-journal" && subcommand == "serve";
  }
};

}  // namespace

Environment& system_environment() {
  static SystemEnvironment system;
  return system;
}

}  // namespace vesk_tui_journal
