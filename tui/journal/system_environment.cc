// The journal command's Environment as the operating system gives it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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
};

}  // namespace

Environment& system_environment() {
  static SystemEnvironment system;
  return system;
}

}  // namespace vesk_tui_journal
