/*
 * Turns agent payloads of many shapes into one flat object with fixed field names. Each field has
 * a table of alias paths, which extract_agent_hook_fields tries in order, using resolve to follow
 * a path down from the root of the payload. Strings and the depth stop by different rules: an
 * unusable string moves the search on to the next alias, an unusable depth ends it. The result
 * holds views of the payload's text, so that text has to outlive it.
 */
#include "tui-core/agent_hooks/extract.h"

#include <span>
#include <string>
#include <string_view>

#include "tui-core/text.h"

namespace vesk_tui_core::agent_hooks {
namespace {

// Alias paths are object keys joined by '/', tried in order; no key contains '/'.
constexpr std::string_view AGENT_SESSION_ID[] = {
    "session_id", "sessionId", "sessionID", "conversation_id", "thread_id", "session/id",
    "properties/sessionID", "properties/sessionId", "properties/info/id", "event/properties/sessionID",
    "event/properties/sessionId", "event/properties/info/id", "event/properties/info/sessionID",
    "event/properties/info/sessionId", "event/session_id", "event/sessionId", "event/thread/id",
    "context/session_id", "context/sessionId", "context/thread/id",
};
// The top-level tool_use_id is an alias here and in TOOL_USE_ID, so a payload with only that key
// fills both fields. It stands before the nested aliases and therefore wins over event/turn_id.
// The spelling toolUseId is not listed, so it leaves turn_id alone.
constexpr std::string_view TURN_ID[] = {
    "turn_id", "turnId", "message_id", "messageId", "tool_use_id", "event/turn_id",
    "event/turnId", "event/message_id", "event/messageId", "context/turn_id", "context/turnId",
};
constexpr std::string_view TOOL_USE_ID[] = {
    "tool_use_id", "toolUseId", "call_id", "callId", "event/tool_use_id", "event/toolUseId", "event/call_id",
    "event/callId",
};
// In a redacted payload workspace/root yields the marker, because root is not a preserved key
// suffix. The other aliases end in cwd or directory and can keep their text.
constexpr std::string_view CWD[] = {
    "cwd", "directory", "workspace/root", "properties/cwd", "properties/info/directory",
    "event/properties/cwd", "event/properties/directory", "event/properties/info/directory", "event/cwd",
    "event/directory", "context/cwd", "context/directory",
};
constexpr std::string_view TRANSCRIPT_PATH[] = {
    "transcript_path", "transcriptPath", "transcript/path", "event/transcript_path", "event/transcriptPath",
    "context/transcript_path", "context/transcriptPath",
};
constexpr std::string_view TOOL_NAME[] = {
    "tool_name", "toolName", "tool/name", "properties/tool", "properties/tool_name",
    "event/properties/tool/name", "event/properties/tool_name", "event/tool_name", "event/toolName",
    "event/tool/name", "context/tool_name", "context/toolName",
};
// None of these keys ends in a preserved suffix, so after redaction the field tells only that a
// message was there, not what it said.
constexpr std::string_view MESSAGE[] = {
    "message", "last_assistant_message", "response", "summary", "properties/message",
    "event/properties/message", "event/properties/info/message", "event/message",
    "event/last_assistant_message", "event/response", "event/summary", "context/message",
};
constexpr std::string_view NATIVE_AGENT_ID[] = {
    "agent_id", "agentId", "agent/id", "event/agent_id", "event/agentId", "event/agent/id", "context/agent_id",
    "context/agentId",
};
constexpr std::string_view NATIVE_CHILD_AGENT_ID[] = {
    "child_agent_id", "childAgentId", "subagent_id", "subagentId", "child/agent_id", "child/agentId",
    "child/id", "event/child_agent_id", "event/childAgentId", "event/subagent_id", "event/subagentId",
    "event/child/agent_id", "event/child/agentId", "event/child/id", "context/child_agent_id",
    "context/childAgentId",
};
constexpr std::string_view NATIVE_PARENT_AGENT_ID[] = {
    "parent_agent_id", "parentAgentId", "parent/agent_id", "parent/agentId", "parent/id",
    "event/parent_agent_id", "event/parentAgentId", "event/parent/agent_id", "event/parent/agentId",
    "event/parent/id", "context/parent_agent_id", "context/parentAgentId",
};
constexpr std::string_view NATIVE_ROOT_AGENT_ID[] = {
    "root_agent_id", "rootAgentId", "root/agent_id", "root/agentId", "root/id", "event/root_agent_id",
    "event/rootAgentId", "event/root/agent_id", "event/root/agentId", "event/root/id",
    "context/root_agent_id", "context/rootAgentId",
};
constexpr std::string_view ROOT_AGENT_SESSION_ID[] = {
    "root_session_id", "rootSessionId", "root_thread_id", "rootThreadId", "rootThreadID",
    "event/root_session_id", "event/rootSessionId", "event/root_thread_id", "event/rootThreadId",
    "context/root_session_id", "context/rootSessionId", "context/rootSessionID",
    "context/thread/root_session_id", "context/thread/rootSessionId",
};
// A flat parent_id names the parent's session, while the nested parent/id belongs to
// NATIVE_PARENT_AGENT_ID. Moving an alias between the two tables changes which kind of parent is
// reported.
constexpr std::string_view PARENT_AGENT_SESSION_ID[] = {
    "parent_session_id", "parentSessionId", "parent_thread_id", "parentThreadId", "parentThreadID",
    "parent_id", "parentId", "parentID", "properties/parentID", "properties/parentId",
    "properties/info/parentID", "properties/info/parentId", "event/properties/parentID",
    "event/properties/parentId", "event/properties/info/parentID", "event/properties/info/parentId",
    "event/parent_session_id", "event/parentSessionId", "event/parent_thread_id", "event/parentThreadId",
    "context/parent_session_id", "context/parentSessionId", "context/parentSessionID",
    "context/thread/parent_session_id", "context/thread/parentSessionId",
};
constexpr std::string_view AGENT_NAME[] = {
    "agent_name", "agentName", "agent_display_name", "agentDisplayName", "event/agent_name",
    "event/agentName", "event/agent_display_name", "event/agentDisplayName",
};
constexpr std::string_view AGENT_TYPE[] = {
    "agent_type", "agentType", "event/agent_type", "event/agentType", "context/agent_type", "context/agentType",
};
// Kept out of STRING_FIELDS because its value is a number and its search ends at the first alias
// that resolves.
constexpr std::string_view AGENT_DEPTH[] = {
    "agent_depth", "agentDepth", "depth", "event/agent_depth", "event/agentDepth", "event/depth",
    "context/agent_depth", "context/agentDepth",
};

// Ties an output key to its aliases, best first. The span points at a constexpr array with static
// storage, so a row stays valid for the whole run.
struct StringField {
  std::string_view key;
  std::span<const std::string_view> paths;
};

// Each row is searched independently of the others, so one payload string may fill several fields.
constexpr StringField STRING_FIELDS[] = {
    {"agent_session_id", AGENT_SESSION_ID},
    {"turn_id", TURN_ID},
    {"tool_use_id", TOOL_USE_ID},
    {"cwd", CWD},
    {"transcript_path", TRANSCRIPT_PATH},
    {"tool_name", TOOL_NAME},
    {"message", MESSAGE},
    {"native_agent_id", NATIVE_AGENT_ID},
    {"native_child_agent_id", NATIVE_CHILD_AGENT_ID},
    {"native_parent_agent_id", NATIVE_PARENT_AGENT_ID},
    {"native_root_agent_id", NATIVE_ROOT_AGENT_ID},
    {"root_agent_session_id", ROOT_AGENT_SESSION_ID},
    {"parent_agent_session_id", PARENT_AGENT_SESSION_ID},
    {"agent_name", AGENT_NAME},
    {"agent_type", AGENT_TYPE},
};

// The value the path leads to, or null when some step is not an object holding that key.
const Json* resolve(const Json& payload, std::string_view path) {
  // The walk begins at the payload itself, which may be any JSON value; an array or a number
  // simply fails at the first key.
  const Json* current = &payload;
  while (true) {
    // Without a slash the position is npos and substr takes all that is left, so the last key
    // needs no separate case. For session/id the slash is at 7: the first pass looks up session,
    // the path shrinks to id, and the second pass returns.
    const std::size_t slash = path.find('/');
    const std::string_view key = path.substr(0, slash);
    current = json_member(*current, key);
    if (current == nullptr) return nullptr;
    // A member holding JSON null still counts as resolved and gives a non-null pointer. The depth
    // search depends on this difference between null and missing.
    if (slash == std::string_view::npos) return current;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

// Redaction has to be done before the call, since the values are taken over as they are found.
Json extract_agent_hook_fields(const Json& payload, JsonArena& arena) {
  Json normalized = arena.object();
  for (const StringField& field : STRING_FIELDS) {
    for (std::string_view path : field.paths) {
      const Json* value = resolve(payload, path);
      // A wrong type is treated like a missing path, so a number under session_id does not keep
      // sessionId from being used.
      if (value == nullptr || !value->is_string()) continue;
      // Trimming comes before the cut: two spaces and 8192 letters keep all 8192 letters, where
      // cutting first would leave 8190.
      const std::string_view trimmed = trim_white_space(value->str());
      if (trimmed.empty()) continue;
      // The cut can fall short of the limit: 8191 letters followed by a two-byte character keep
      // 8191 bytes, because half a character would be ill-formed UTF-8.
      normalized.set(arena, field.key, Json::borrow(utf8_prefix(trimmed, MAX_HOOK_FIELD_BYTES)));
      break;
    }
  }
  for (std::string_view path : AGENT_DEPTH) {
    const Json* value = resolve(payload, path);
    if (value == nullptr) continue;
    if (const auto depth = json_as_u64(*value)) normalized.set(arena, "agent_depth", Json::number(*depth));
    // Reached whether or not the number was usable, so an agent_depth of -1 hides a valid depth of
    // 2. Inside the condition above, this break would let later aliases take over.
    break;
  }
  return normalized;
}

}  // namespace vesk_tui_core::agent_hooks
