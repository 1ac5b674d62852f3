#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui-core/error.h"
#include "tui-core/json/json.h"
#include "tui/usage/model_call.h"

// The journal's usage record: the local server's own record of the model calls a session made
// since its last one, written after a turn ends and read by the views. Its event:
//   {"kind": "usage.reported", "producer_id": "vesk-tui-journal", "schema_version": 1,
//    "subjects": [], "payload": {"adapter": {"id": AGENT}, "normalized": {"agent_tree_id",
//    "agent_node_id", "agent_session_id"}, "usage": {"source": FORMAT, "calls": [{"id", "model",
//    "agent_id" (a sub-agent's), "input_tokens", "output_tokens", "cache_read_tokens",
//    "cache_write_5m_tokens", "cache_write_1h_tokens"}]}}}
namespace vesk_usage {

inline constexpr std::string_view USAGE_RECORD_KIND = "usage.reported";
inline constexpr std::string_view USAGE_PRODUCER = "vesk-tui-journal";

// Where the calls belong: the agent source and the tree, node and session of the record that
// named the transcript (the session's root agent).
struct UsageSubject {
  std::string agent;
  std::string agent_tree_id;
  std::string agent_node_id;
  std::string agent_session_id;
  std::string source;  // "claude-code-transcript", "codex-session", "gemini-chat"
};

// The event's compact JSON.
std::string usage_event_text(const UsageSubject& subject, std::span<const ModelCall> calls);

// The calls of a usage record's event. Fails when it has no calls array; a call without an id is
// passed over.
vesk_tui_core::Result<std::vector<ModelCall>> read_usage_calls(const vesk_tui_core::Json& event);

}  // namespace vesk_usage
