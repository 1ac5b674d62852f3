#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui-core/error.h"

// What the journal command asks of the system it runs on, behind one small interface so that a
// subcommand's decisions (doctor's findings, wire's default files, the view's clock) are unit
// tables. The system form is system_environment(); a scripted one, fake_environment.h, sits
// beside it for tests.
namespace vesk_tui_journal {

// What a file's status tells the journal command.
struct FileStatus {
  mode_t mode = 0;  // type and permission bits, as stat gives them
  uid_t owner = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;

  // The value of the environment variable `name`; nothing when it is unset.
  virtual std::optional<std::string> variable(std::string_view name) const = 0;
  // The folder this process runs in. Fails when it cannot be told (removed, too long).
  virtual vesk_tui_core::Result<std::string> current_folder() const = 0;
  // The wall clock, in ms since the Unix epoch.
  virtual std::int64_t now_ms() const = 0;
  // Waits `duration` (the fake moves its clock instead).
  virtual void sleep(std::chrono::milliseconds duration) = 0;

  // The status of `path`, of a final symbolic link itself when `follow_link` is false. Fails with
  // the errno of stat or lstat.
  virtual vesk_tui_core::Result<FileStatus> file_status(const std::string& path, bool follow_link) const = 0;
  // Whether this process may execute `path` (access X_OK).
  virtual bool may_execute(const std::string& path) const = 0;
  // The effective user this process runs as, the owner a private file must have.
  virtual uid_t user() const = 0;
  // The sockets this user's running `vesk-tui-journal serve` processes listen on, as absolute
  // paths, in the order of their processes; empty when none runs or none can be told.
  virtual std::vector<std::string> serving_sockets() const = 0;
  // The folder this program's executable is in; nothing when it cannot be told.
  virtual std::optional<std::string> program_folder() const = 0;

  // $HOME when it is an absolute path; nothing otherwise.
  std::optional<std::string> home() const;
  // The value of `name` when it is set and not empty.
  std::optional<std::string> nonempty_variable(std::string_view name) const;
};

// The real system: getenv, getcwd, the system clock, sleep, stat, access, geteuid. One for the
// whole process.
Environment& system_environment();

}  // namespace vesk_tui_journal
