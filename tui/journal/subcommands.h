#pragma once

#include "tui/journal/command.h"
#include "tui/journal/environment.h"

// The subcommands of vesk-tui-journal, the doors of this folder. Each takes the arguments after
// its name and the system it runs on, and returns the process exit status; only these entries print.
namespace vesk_tui_journal {

int run_serve(const Args& args, Environment& env);
int run_show(const Args& args, Environment& env);
int run_tree(const Args& args, Environment& env);
int run_usage(const Args& args, Environment& env);
int run_doctor(const Args& args, Environment& env);
int run_wire(const Args& args, Environment& env);
int run_kinds(const Args& args, Environment& env);
int run_watch(const Args& args, Environment& env);
int run_notify(const Args& args, Environment& env);

extern const char* const SHOW_USAGE;
extern const char* const TREE_USAGE;
extern const char* const USAGE_USAGE;
extern const char* const DOCTOR_USAGE;
extern const char* const WIRE_USAGE;
extern const char* const KINDS_USAGE;
extern const char* const WATCH_USAGE;
extern const char* const NOTIFY_USAGE;

}  // namespace vesk_tui_journal
