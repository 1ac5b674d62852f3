#include "tui/journal/agents.h"

#include <algorithm>
#include <vector>

namespace vesk_tui_journal {
namespace {

// A little over the hook's own 4 s delivery deadline: the hook has given up by then, so the
// limit never cuts a delivery short, and it raises Claude's 1.5 s budget for SessionEnd hooks.
constexpr unsigned HOOK_TIMEOUT_SECONDS = 5;

// Never a hook whose output the agent needs (Claude's WorktreeCreate must print a path), never
// one that fires per streamed chunk (Gemini's AfterModel), and one turn end per turn. Interrupt
// (Esc on a dialog), PermissionDenied and the Elicitation pair open and close the waits the views
// show.
constexpr WiredEvent CLAUDE_EVENTS[] = {
    {"SessionStart", false},     {"UserPromptSubmit", false},  {"PreToolUse", true},
    {"PermissionRequest", true}, {"PostToolUse", true},        {"PostToolUseFailure", true},
    {"Notification", false},     {"SubagentStart", false},     {"SubagentStop", false},
    {"Stop", false},             {"StopFailure", false},       {"SessionEnd", false},
    {"Interrupt", false},        {"PermissionDenied", true},   {"Elicitation", false},
    {"ElicitationResult", false},
};
// afterAgentResponse would end each turn a second time; beforeReadFile sends whole files.
constexpr WiredEvent CURSOR_EVENTS[] = {
    {"sessionStart", false},  {"beforeSubmitPrompt", false}, {"preToolUse", true},
    {"postToolUse", true},    {"postToolUseFailure", true},  {"subagentStart", false},
    {"subagentStop", false},  {"stop", false},               {"sessionEnd", false},
};
constexpr WiredEvent CODEX_EVENTS[] = {
    {"SessionStart", false},  {"UserPromptSubmit", false}, {"PreToolUse", true},
    {"PermissionRequest", true}, {"PostToolUse", true},    {"SubagentStart", false},
    {"SubagentStop", false},  {"Stop", false},             {"SessionEnd", false},
};
constexpr WiredEvent GEMINI_EVENTS[] = {
    {"SessionStart", false}, {"BeforeAgent", false},  {"BeforeTool", true},   {"AfterTool", true},
    {"Notification", false}, {"AfterAgent", false},   {"SessionEnd", false},
};
// The spelling of a key picks the payload Copilot CLI sends: the PascalCase keys bring the
// snake_case payloads and names the rules know (its camelCase userPromptSubmitted and agentStop
// are known to none); subagentStart and notification exist only in camelCase.
constexpr WiredEvent COPILOT_EVENTS[] = {
    {"SessionStart", false},      {"UserPromptSubmit", false}, {"PreToolUse", true},
    {"PermissionRequest", true},  {"PostToolUse", true},       {"PostToolUseFailure", true},
    {"subagentStart", false},     {"SubagentStop", false},     {"notification", false},
    {"Stop", false},              {"SessionEnd", false},
};
constexpr WiredEvent FACTORY_EVENTS[] = {
    {"SessionStart", false}, {"UserPromptSubmit", false}, {"PreToolUse", true}, {"PostToolUse", true},
    {"Notification", false}, {"SubagentStop", false},     {"Stop", false},      {"SessionEnd", false},
};
// The documented nine, without PreCompact; the longer list of one vendor page is unconfirmed.
constexpr WiredEvent CODEBUDDY_EVENTS[] = {
    {"SessionStart", false}, {"UserPromptSubmit", false}, {"PreToolUse", true}, {"PostToolUse", true},
    {"Notification", false}, {"SubagentStop", false},     {"Stop", false},      {"SessionEnd", false},
};
// For Hermes on_session_end ends a turn; on_session_finalize ends the session.
constexpr WiredEvent HERMES_EVENTS[] = {
    {"on_session_start", false}, {"on_session_reset", false},     {"pre_llm_call", false},
    {"pre_tool_call", true},     {"post_tool_call", true},        {"pre_approval_request", false},
    {"subagent_start", false},   {"subagent_stop", false},        {"on_session_end", false},
    {"on_session_finalize", false},
};
// PostInvocation follows each model call; Stop ends the turn.
constexpr WiredEvent ANTIGRAVITY_EVENTS[] = {
    {"SessionStart", false}, {"PreInvocation", false}, {"PreToolUse", true},
    {"PostToolUse", true},   {"Stop", false},
};
constexpr WiredEvent GROK_EVENTS[] = {
    {"SessionStart", false},  {"UserPromptSubmit", false}, {"PreToolUse", true},
    {"PostToolUse", true},    {"PostToolUseFailure", true}, {"Notification", false},
    {"SubagentStart", false}, {"SubagentStop", false},     {"Stop", false},
    {"StopFailure", false},   {"SessionEnd", false},
};
// What the plugin forwards (integrations/opencode/vesk-tui-hook.js): the bus events of the
// agent's work that opencode documents, the two tool hooks, and the plugin's own session.end for
// each session still open when opencode exits (opencode sends no end of its own).
constexpr WiredEvent OPENCODE_EVENTS[] = {
    {"session.created", false},    {"session.updated", false},    {"session.status", false},
    {"session.idle", false},       {"session.compacted", false},  {"session.diff", false},
    {"session.error", false},      {"session.deleted", false},    {"message.updated", false},
    {"message.removed", false},    {"permission.asked", false},   {"permission.replied", false},
    {"question.asked", false},     {"question.replied", false},   {"question.rejected", false},
    {"todo.updated", false},       {"command.executed", false},   {"file.edited", false},
    {"tool.execute.before", true}, {"tool.execute.after", true},  {"session.end", false},
};

// Every event each agent has, as its documentation and its real runs name them: doctor names the
// nearest of them for a key the agent does not have. Claude accepts 31 (an unknown key it ignores
// with a warning) and sends Interrupt after Esc on a dialog.
constexpr std::string_view CLAUDE_KNOWN[] = {
    "SessionStart", "Setup", "UserPromptSubmit", "UserPromptExpansion", "PreToolUse", "PermissionRequest",
    "PermissionDenied", "PostToolUse", "PostToolUseFailure", "PostToolBatch", "Notification", "MessageDisplay",
    "SubagentStart", "SubagentStop", "TaskCreated", "TaskCompleted", "Stop", "StopFailure", "TeammateIdle",
    "InstructionsLoaded", "ConfigChange", "CwdChanged", "DirectoryAdded", "FileChanged", "WorktreeCreate",
    "WorktreeRemove", "PreCompact", "PostCompact", "Elicitation", "ElicitationResult", "SessionEnd", "Interrupt",
};
constexpr std::string_view CURSOR_KNOWN[] = {
    "sessionStart", "sessionEnd", "preToolUse", "postToolUse", "postToolUseFailure", "subagentStart", "subagentStop",
    "beforeShellExecution", "afterShellExecution", "beforeMCPExecution", "afterMCPExecution", "beforeReadFile",
    "afterFileEdit", "beforeSubmitPrompt", "preCompact", "stop", "afterAgentResponse", "afterAgentThought",
    "beforeTabFileRead", "afterTabFileEdit", "workspaceOpen",
};
constexpr std::string_view CODEX_KNOWN[] = {
    "SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse", "PreCompact", "PostCompact",
    "SubagentStart", "SubagentStop", "Stop", "StopFailure", "SessionEnd", "Interrupt",
};
constexpr std::string_view GEMINI_KNOWN[] = {
    "SessionStart", "SessionEnd", "BeforeAgent", "AfterAgent", "BeforeModel", "AfterModel", "BeforeToolSelection",
    "BeforeTool", "AfterTool", "PreCompress", "Notification",
};
// Copilot CLI's camelCase and PascalCase keys, and those VS Code adds.
constexpr std::string_view COPILOT_KNOWN[] = {
    "sessionStart", "sessionEnd", "userPromptSubmitted", "preToolUse", "postToolUse", "postToolUseFailure",
    "agentStop", "subagentStart", "subagentStop", "errorOccurred", "preCompact", "notification", "permissionRequest",
    "SessionStart", "SessionEnd", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse",
    "PostToolUseFailure", "Stop", "SubagentStart", "SubagentStop", "ErrorOccurred", "PreCompact",
};
constexpr std::string_view FACTORY_KNOWN[] = {
    "PreToolUse", "PostToolUse", "Notification", "UserPromptSubmit", "Stop", "SubagentStop", "PreCompact",
    "SessionStart", "SessionEnd",
};
// The documented nine and the longer list of one vendor page: a key of either is no misspelling.
constexpr std::string_view CODEBUDDY_KNOWN[] = {
    "PreToolUse", "PostToolUse", "Notification", "UserPromptSubmit", "Stop", "SubagentStop", "PreCompact",
    "SessionStart", "SessionEnd", "PostToolUseFailure", "SubagentStart", "StopFailure", "PermissionRequest",
    "PermissionDenied", "Elicitation", "ElicitationResult", "PostCompact", "InstructionsLoaded", "ConfigChange",
    "TaskCreated", "TaskCompleted", "TeammateIdle", "FileChanged", "CwdChanged", "WorktreeCreate", "WorktreeRemove",
    "Setup",
};
constexpr std::string_view ANTIGRAVITY_KNOWN[] = {
    "PreToolUse", "PostToolUse", "PreInvocation", "PostInvocation", "Stop", "SessionStart",
};
constexpr std::string_view GROK_KNOWN[] = {
    "SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "PostToolUseFailure", "PermissionDenied", "Stop",
    "StopFailure", "StopCancelled", "Notification", "SubagentStart", "SubagentStop", "SubagentEnd", "PreCompact",
    "PostCompact", "SessionEnd",
};

constexpr AgentTrap CLAUDE_TRAPS[] = {AgentTrap::GrokRunsClaudeSettings};
constexpr AgentTrap CODEX_TRAPS[] = {AgentTrap::CodexHooksUntrusted};
constexpr AgentTrap COPILOT_TRAPS[] = {AgentTrap::CopilotFolderUntrusted};

constexpr AgentWiring AGENTS[] = {
    // `claude`, not `claude-code`: Grok runs Claude's settings file too and sets GROK_HOOK_EVENT,
    // on which the hook skips `claude`, so a Grok turn is not recorded twice.
    {.agent = "claude-code", .source = "claude", .former_source = "claude-code", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".claude/settings.json", .event_map_key = "hooks",
     .nesting = Nesting::Grouped, .tool_matcher = "*", .command_key = "command", .typed = true,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::Command, .split = CommandSplit::Shell, .after_write = "",
     .events = CLAUDE_EVENTS, .known_events = CLAUDE_KNOWN, .spelling = EventSpelling::Exact, .traps = CLAUDE_TRAPS},
    {.agent = "cursor", .source = "cursor", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".cursor/hooks.json", .event_map_key = "hooks",
     .nesting = Nesting::Flat, .tool_matcher = "", .command_key = "command", .typed = false,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = true,
     .socket = SocketPlace::Command, .split = CommandSplit::Shell, .after_write = "",
     .events = CURSOR_EVENTS, .known_events = CURSOR_KNOWN, .spelling = EventSpelling::Exact, .traps = {}},
    {.agent = "codex", .source = "codex", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".codex/hooks.json", .event_map_key = "hooks",
     .nesting = Nesting::Grouped, .tool_matcher = "", .command_key = "command", .typed = true,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::Command, .split = CommandSplit::Shell,
     .after_write = "codex skips hooks nobody has trusted: start codex, open /hooks and trust the "
                    "vesk-tui-hook entries",
     .events = CODEX_EVENTS, .known_events = CODEX_KNOWN, .spelling = EventSpelling::Exact, .traps = CODEX_TRAPS},
    {.agent = "gemini", .source = "gemini", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".gemini/settings.json", .event_map_key = "hooks",
     .nesting = Nesting::Grouped, .tool_matcher = "", .command_key = "command", .typed = true,
     .handler_name = "vesk-tui-hook", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS * 1000,
     .versioned = false, .socket = SocketPlace::Command, .split = CommandSplit::Shell, .after_write = "",
     .events = GEMINI_EVENTS, .known_events = GEMINI_KNOWN, .spelling = EventSpelling::Exact, .traps = {}},
    {.agent = "copilot", .source = "copilot", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::CurrentDirectory, .config_path = ".github/hooks/vesk-tui-hook.json",
     .event_map_key = "hooks", .nesting = Nesting::Flat, .tool_matcher = "", .command_key = "bash",
     .typed = true, .handler_name = "", .timeout_key = "timeoutSec", .timeout = HOOK_TIMEOUT_SECONDS,
     .versioned = true, .socket = SocketPlace::Command, .split = CommandSplit::Shell,
     .after_write = "Copilot CLI loads .github/hooks only in a folder you trust: start copilot in this "
                    "folder and accept the trust prompt (or pass --trust-folder)",
     .events = COPILOT_EVENTS, .known_events = COPILOT_KNOWN, .spelling = EventSpelling::Exact, .traps = COPILOT_TRAPS},
    // droid ignores a {"hooks": ...} wrapper in hooks.json without a word: the events go at the top.
    {.agent = "factory", .source = "factory", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".factory/hooks.json", .event_map_key = "",
     .nesting = Nesting::Grouped, .tool_matcher = "*", .command_key = "command", .typed = true,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::Command, .split = CommandSplit::Shell, .after_write = "",
     .events = FACTORY_EVENTS, .known_events = FACTORY_KNOWN, .spelling = EventSpelling::Exact, .traps = {}},
    {.agent = "codebuddy", .source = "codebuddy", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".codebuddy/settings.json", .event_map_key = "hooks",
     .nesting = Nesting::Grouped, .tool_matcher = "*", .command_key = "command", .typed = true,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::Command, .split = CommandSplit::Shell,
     .after_write = "CodeBuddy applies hooks edited outside it only once you approve them in its /hooks panel",
     .events = CODEBUDDY_EVENTS, .known_events = CODEBUDDY_KNOWN, .spelling = EventSpelling::Exact, .traps = {}},
    {.agent = "hermes-agent", .source = "hermes-agent", .former_source = "", .syntax = ConfigSyntax::HermesYaml,
     .base = ConfigBase::Home, .config_path = ".hermes/config.yaml", .event_map_key = "hooks",
     .nesting = Nesting::Flat, .tool_matcher = "", .command_key = "command", .typed = false,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::None, .split = CommandSplit::Shlex,
     .after_write = "hermes asks you to approve each hook the first time it runs; runs without a terminal "
                    "(gateway, cron) need --accept-hooks, HERMES_ACCEPT_HOOKS=1 or hooks_auto_accept: true",
     .events = HERMES_EVENTS, .known_events = {}, .spelling = EventSpelling::Exact, .traps = {}},
    // The top level maps hook names to event maps; one key agy rejects drops the whole file.
    {.agent = "antigravity", .source = "antigravity", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".gemini/config/hooks.json", .event_map_key = "vesk-tui-hook",
     .nesting = Nesting::FlatToolsGrouped, .tool_matcher = "*", .command_key = "command", .typed = true,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::None, .split = CommandSplit::Undocumented, .after_write = "",
     .events = ANTIGRAVITY_EVENTS, .known_events = ANTIGRAVITY_KNOWN, .spelling = EventSpelling::Exact, .traps = {}},
    {.agent = "grok", .source = "grok", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".grok/hooks/vesk-tui-hook.json", .event_map_key = "hooks",
     .nesting = Nesting::Grouped, .tool_matcher = "", .command_key = "command", .typed = true,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::Command, .split = CommandSplit::Shell, .after_write = "", .events = GROK_EVENTS,
     .known_events = GROK_KNOWN, .spelling = EventSpelling::AnyCase, .traps = {}},
    {.agent = "opencode", .source = "opencode", .former_source = "", .syntax = ConfigSyntax::OpencodePlugin,
     .base = ConfigBase::ConfigHome, .config_path = "opencode/plugins/vesk-tui-hook.js", .event_map_key = "",
     .nesting = Nesting::Flat, .tool_matcher = "", .command_key = "", .typed = false, .handler_name = "",
     .timeout_key = "", .timeout = 0, .versioned = false, .socket = SocketPlace::Plugin,
     .split = CommandSplit::Undocumented, .after_write = "", .events = OPENCODE_EVENTS, .known_events = {},
     .spelling = EventSpelling::Exact, .traps = {}},
};

}  // namespace

std::span<const AgentWiring> wired_agents() { return AGENTS; }

const AgentWiring* find_wired_agent(std::string_view agent) {
  for (const AgentWiring& row : AGENTS)
    if (row.agent == agent) return &row;
  return nullptr;
}

bool own_source(const AgentWiring& agent, std::string_view source) {
  return agent.source == source || (!agent.former_source.empty() && agent.former_source == source);
}

const AgentWiring* find_source_owner(std::string_view source) {
  for (const AgentWiring& row : AGENTS)
    if (own_source(row, source)) return &row;
  return nullptr;
}

namespace {

// An event name as an agent that ignores case and underscores compares it.
std::string spelled(const AgentWiring& agent, std::string_view event) {
  std::string out;
  for (char c : event) {
    if (agent.spelling == EventSpelling::AnyCase && c == '_') continue;
    out += agent.spelling == EventSpelling::AnyCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Levenshtein's distance: insertions, deletions and substitutions, one each.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

bool known_event(const AgentWiring& agent, std::string_view event) {
  if (agent.known_events.empty()) return true;
  const std::string wanted = spelled(agent, event);
  for (std::string_view known : agent.known_events)
    if (spelled(agent, known) == wanted) return true;
  return false;
}

std::string_view nearest_event(const AgentWiring& agent, std::string_view event) {
  // Case counts for nothing here: "stop" is nearest to "Stop" whichever spelling the agent wants.
  const std::string wanted = lowered(spelled(agent, event));
  std::string_view nearest;
  std::size_t best = 0;
  for (std::string_view known : agent.known_events) {
    const std::size_t distance = edit_distance(wanted, lowered(spelled(agent, known)));
    if (nearest.empty() || distance < best) {
      nearest = known;
      best = distance;
    }
  }
  return nearest;
}

std::string known_agents_text() {
  std::string text;
  for (const AgentWiring& row : AGENTS) {
    if (!text.empty()) text += ", ";
    text += row.agent;
  }
  return text;
}

}  // namespace vesk_tui_journal
