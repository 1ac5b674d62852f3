#pragma once

#include <string>

#include "tui-core/error.h"
#include "tui/journal/environment.h"

// Where the local journal server listens and writes when nothing else is named, so that `serve`
// needs no options and the readers, doctor and wire find the same files.
namespace vesk_tui_journal {

// $XDG_RUNTIME_DIR/vesk/journal.sock; without an absolute XDG_RUNTIME_DIR, /tmp/vesk-UID/journal.sock.
// The server creates the folder 0700 and refuses it when another user owns it or others may enter.
std::string default_socket_path(const Environment& env);

// $XDG_STATE_HOME/vesk/journal.jsonl, else ~/.local/state/vesk/journal.jsonl. Fails, asking for
// --journal or $VESK_TUI_JOURNAL, when neither XDG_STATE_HOME nor HOME is an absolute path.
vesk_tui_core::Result<std::string> default_journal_path(const Environment& env);

// The journal a command uses: `given` (--journal) when set, else $VESK_TUI_JOURNAL, else the
// default. Fails when `given` is empty or no default can be told.
vesk_tui_core::Result<std::string> chosen_journal_path(const std::string* given, const Environment& env);

}  // namespace vesk_tui_journal
