#pragma once

#include <optional>
#include <string>

#include "tui/journal/environment.h"

// Where the hook is on this machine, for doctor's findings and for fixes that name the real file.
namespace vesk_tui_journal {

// How the program was installed, which decides what a fix tells the user to run.
enum class Installation { DebianPackage, SourceBuild };

// The Debian package's own list of files says whether it is installed.
Installation installation_of(const Environment& env);

// The file a shell starts for `program`: a path with a slash as it is, a bare name through PATH
// (an empty entry being the current folder); nothing when no executable regular file is there.
std::optional<std::string> program_file(const Environment& env, const std::string& program);

// The hook installed or built with this program: beside it (an installation's bin folder), or in
// a build tree's tui/bin beside its tui/journal; nothing when neither holds an executable one.
std::optional<std::string> hook_beside_program(const Environment& env);

// What makes the hook start where the agents look for it, as one pasteable line: the package's
// /usr/bin/vesk-tui-hook, or an `install` of the hook found beside this program into
// ~/.local/bin (and that folder onto PATH when it is not there).
std::string install_hook_fix(const Environment& env, Installation installation);

// The hook a fix should write into an agent's commands: the package's, the one on PATH, else where
// install_hook_fix puts the one beside this program; nothing when there is none to put there.
std::optional<std::string> hook_for_commands(const Environment& env, Installation installation);

}  // namespace vesk_tui_journal
