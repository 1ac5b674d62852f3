#pragma once

#include <string_view>
#include <vector>

#include "tui-core/error.h"
#include "tui/usage/model_call.h"

// Readers of the agents' own records of their model calls. Each takes a file's bytes (outside
// input: any bytes at all), keeps the numbers and model names of the calls, each call once, and
// never keeps any other text. A line that does not read (a write in progress, another version's
// record) is passed over; a file of which no line reads, or whose one document does not, fails.
namespace vesk_usage {

// Which reader a file needs.
enum class TranscriptFormat { ClaudeCode, Codex, Gemini };

// Claude Code's transcript (JSON lines): each assistant message's `message.usage`, once per
// message id (one message is often written as several lines, the last with the final numbers).
// `input_tokens` already leaves the cache out; `cache_creation` splits the writes by lifetime
// (without it, all of `cache_creation_input_tokens` counts as 5-minute writes). A line's
// `agentId` names the sub-agent that made the call.
vesk_tui_core::Result<std::vector<ModelCall>> read_claude_transcript(std::string_view text);

// codex's session file (JSON lines): each `token_usage_record` (one per response, with its id and
// model) when the file has them; else the `token_count` events' running totals, each increase one
// call keyed by the total it reached, so a repeated event counts nothing. Input is reported with
// the cached tokens in it: they are taken out.
vesk_tui_core::Result<std::vector<ModelCall>> read_codex_session(std::string_view text);

// gemini-cli's chat file: JSON lines, or one document with a `messages` array (older versions).
// Each `gemini` message's `tokens`, once per message id: `input` holds `cached`, which is taken
// out, plus the tool-use prompt (`tool`); `thoughts` count as output.
vesk_tui_core::Result<std::vector<ModelCall>> read_gemini_chat(std::string_view text);

vesk_tui_core::Result<std::vector<ModelCall>> read_transcript(TranscriptFormat format, std::string_view text);

}  // namespace vesk_usage
