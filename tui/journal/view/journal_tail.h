#pragma once

#include "tui/server/journal_reader.h"

namespace vesk_tui_journal {

// The views (show, tree, watch, notify) follow the journal through the server's one reader of
// its files; a tail is that reader.
using JournalTail = vesk_tui_server::JournalReader;

}  // namespace vesk_tui_journal
