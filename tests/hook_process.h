#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vesk_e2e {

// One run of the built hook: its arguments, its whole environment and its standard input.
struct HookCall {
  std::vector<std::string> args;  // after the program name; any bytes but NUL
  std::vector<std::string> env;   // "NAME=value" entries; nothing else is inherited
  enum class Stdin { Bytes, Closed, Directory } stdin_kind = Stdin::Bytes;
  std::string stdin_bytes;  // for Stdin::Bytes, served from a regular file
};

struct HookResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  bool killed = false;   // still running after the time bound, so it was killed
  std::string out;
  std::string err;
  double seconds = 0;        // from spawn to exit
  off_t stdin_consumed = 0;  // bytes the hook read from its standard input file
};

// Runs the hook binary with `call`, using `work_dir` for its input file; kills it after 10 s.
HookResult run_hook(const HookCall& call, const std::string& work_dir);

}  // namespace vesk_e2e
