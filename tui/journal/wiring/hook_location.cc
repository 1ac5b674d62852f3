#include "tui/journal/wiring/hook_location.h"

#include <sys/stat.h>

#include <filesystem>

#include "tui/journal/wiring/command_splitters.h"

namespace vesk_tui_journal {
namespace {

// Only the Debian package installs its changelog; a source build's install never does.
constexpr const char* PACKAGE_CHANGELOG = "/usr/share/doc/vesk-tui-hook/changelog.gz";
constexpr const char* PACKAGED_HOOK = "/usr/bin/vesk-tui-hook";
constexpr const char* HOOK_FILE = "vesk-tui-hook";

bool runs(const Environment& env, const std::string& path) {
  const auto status = env.file_status(path, true);
  return status && S_ISREG(status->mode) && env.may_execute(path);
}

// The folder the user's own programs go in, $HOME/.local/bin; nothing without a home.
std::optional<std::string> user_bin(const Environment& env) {
  const auto home = env.home();
  if (!home) return std::nullopt;
  return *home + "/.local/bin";
}

bool on_path(const Environment& env, const std::string& folder) {
  const auto path = env.variable("PATH");
  if (!path) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path->find(':', start);
    std::string dir = path->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir == folder) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

}  // namespace

Installation installation_of(const Environment& env) {
  return env.file_status(PACKAGE_CHANGELOG, true) ? Installation::DebianPackage : Installation::SourceBuild;
}

std::optional<std::string> program_file(const Environment& env, const std::string& program) {
  if (program.find('/') != std::string::npos) return runs(env, program) ? std::optional(program) : std::nullopt;
  const auto path = env.variable("PATH");
  if (!path) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path->find(':', start);
    std::string dir = path->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir.push_back('.');  // an empty PATH entry is the current folder
    if (runs(env, dir + "/" + program)) return dir + "/" + program;
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

std::optional<std::string> hook_beside_program(const Environment& env) {
  const auto folder = env.program_folder();
  if (!folder) return std::nullopt;
  const std::filesystem::path here(*folder);
  for (const std::filesystem::path& candidate : {here / HOOK_FILE, here.parent_path() / "bin" / HOOK_FILE})
    if (runs(env, candidate.lexically_normal().string())) return candidate.lexically_normal().string();
  return std::nullopt;
}

std::string install_hook_fix(const Environment& env, Installation installation) {
  if (installation == Installation::DebianPackage)
    return std::string("the package installs ") + PACKAGED_HOOK + ": add /usr/bin to PATH, or write that path in "
           "each hook command";
  const auto beside = hook_beside_program(env);
  const auto bin = user_bin(env);
  if (!beside) {
    const auto folder = env.program_folder();
    return "build vesk-tui-hook and install it into a directory on PATH; it is not beside this program" +
           (folder ? " (in " + quote_word(*folder) + ")" : std::string()) + " either";
  }
  if (!bin)
    return "install it into a directory on PATH (as root: install -m 0755 " + quote_word(*beside) +
           " /usr/local/bin/vesk-tui-hook)";
  // -D makes the folder where a fresh home has none.
  std::string fix = "install it into a directory on PATH (install -D -m 0755 " + quote_word(*beside) + " " +
                    quote_word(*bin + "/" + HOOK_FILE) + ")";
  if (!on_path(env, *bin)) fix += ", and add " + quote_word(*bin) + " to PATH";
  return fix;
}

std::optional<std::string> hook_for_commands(const Environment& env, Installation installation) {
  if (installation == Installation::DebianPackage) return PACKAGED_HOOK;
  if (auto found = program_file(env, HOOK_FILE); found && found->front() == '/') return found;
  if (!hook_beside_program(env)) return std::nullopt;
  if (auto bin = user_bin(env)) return *bin + "/" + HOOK_FILE;
  return std::string("/usr/local/bin/") + HOOK_FILE;
}

}  // namespace vesk_tui_journal
