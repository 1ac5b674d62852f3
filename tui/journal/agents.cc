#include "tui/journal/agents.h"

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
     .socket = SocketPlace::SettingsEnv, .split = CommandSplit::Shell, .after_write = "",
     .events = CLAUDE_EVENTS, .traps = CLAUDE_TRAPS},
    {.agent = "cursor", .source = "cursor", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".cursor/hooks.json", .event_map_key = "hooks",
     .nesting = Nesting::Flat, .tool_matcher = "", .command_key = "command", .typed = false,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = true,
     .socket = SocketPlace::None, .split = CommandSplit::Shell, .after_write = "",
     .events = CURSOR_EVENTS, .traps = {}},
    {.agent = "codex", .source = "codex", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".codex/hooks.json", .event_map_key = "hooks",
     .nesting = Nesting::Grouped, .tool_matcher = "", .command_key = "command", .typed = true,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::None, .split = CommandSplit::Shell,
     .after_write = "codex skips hooks nobody has trusted: start codex, open /hooks and trust the "
                    "vesk-tui-hook entries",
     .events = CODEX_EVENTS, .traps = CODEX_TRAPS},
    {.agent = "gemini", .source = "gemini", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".gemini/settings.json", .event_map_key = "hooks",
     .nesting = Nesting::Grouped, .tool_matcher = "", .command_key = "command", .typed = true,
     .handler_name = "vesk-tui-hook", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS * 1000,
     .versioned = false, .socket = SocketPlace::None, .split = CommandSplit::Shell, .after_write = "",
     .events = GEMINI_EVENTS, .traps = {}},
    {.agent = "copilot", .source = "copilot", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::CurrentDirectory, .config_path = ".github/hooks/vesk-tui-hook.json",
     .event_map_key = "hooks", .nesting = Nesting::Flat, .tool_matcher = "", .command_key = "bash",
     .typed = true, .handler_name = "", .timeout_key = "timeoutSec", .timeout = HOOK_TIMEOUT_SECONDS,
     .versioned = true, .socket = SocketPlace::HandlerEnv, .split = CommandSplit::Shell,
     .after_write = "Copilot CLI loads .github/hooks only in a folder you trust: start copilot in this "
                    "folder and accept the trust prompt (or pass --trust-folder)",
     .events = COPILOT_EVENTS, .traps = COPILOT_TRAPS},
    // droid ignores a {"hooks": ...} wrapper in hooks.json without a word: the events go at the top.
    {.agent = "factory", .source = "factory", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".factory/hooks.json", .event_map_key = "",
     .nesting = Nesting::Grouped, .tool_matcher = "*", .command_key = "command", .typed = true,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::None, .split = CommandSplit::Shell, .after_write = "",
     .events = FACTORY_EVENTS, .traps = {}},
    {.agent = "codebuddy", .source = "codebuddy", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".codebuddy/settings.json", .event_map_key = "hooks",
     .nesting = Nesting::Grouped, .tool_matcher = "*", .command_key = "command", .typed = true,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::None, .split = CommandSplit::Shell,
     .after_write = "CodeBuddy applies hooks edited outside it only once you approve them in its /hooks panel",
     .events = CODEBUDDY_EVENTS, .traps = {}},
    {.agent = "hermes-agent", .source = "hermes-agent", .former_source = "", .syntax = ConfigSyntax::HermesYaml,
     .base = ConfigBase::Home, .config_path = ".hermes/config.yaml", .event_map_key = "hooks",
     .nesting = Nesting::Flat, .tool_matcher = "", .command_key = "command", .typed = false,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::None, .split = CommandSplit::Shlex,
     .after_write = "hermes asks you to approve each hook the first time it runs; runs without a terminal "
                    "(gateway, cron) need --accept-hooks, HERMES_ACCEPT_HOOKS=1 or hooks_auto_accept: true",
     .events = HERMES_EVENTS, .traps = {}},
    // The top level maps hook names to event maps; one key agy rejects drops the whole file.
    {.agent = "antigravity", .source = "antigravity", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".gemini/config/hooks.json", .event_map_key = "vesk-tui-hook",
     .nesting = Nesting::FlatToolsGrouped, .tool_matcher = "*", .command_key = "command", .typed = true,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::None, .split = CommandSplit::Undocumented, .after_write = "",
     .events = ANTIGRAVITY_EVENTS, .traps = {}},
    {.agent = "grok", .source = "grok", .former_source = "", .syntax = ConfigSyntax::Json,
     .base = ConfigBase::Home, .config_path = ".grok/hooks/vesk-tui-hook.json", .event_map_key = "hooks",
     .nesting = Nesting::Grouped, .tool_matcher = "", .command_key = "command", .typed = true,
     .handler_name = "", .timeout_key = "timeout", .timeout = HOOK_TIMEOUT_SECONDS, .versioned = false,
     .socket = SocketPlace::None, .split = CommandSplit::Shell, .after_write = "", .events = GROK_EVENTS, .traps = {}},
    {.agent = "opencode", .source = "opencode", .former_source = "", .syntax = ConfigSyntax::OpencodePlugin,
     .base = ConfigBase::ConfigHome, .config_path = "opencode/plugins/vesk-tui-hook.js", .event_map_key = "",
     .nesting = Nesting::Flat, .tool_matcher = "", .command_key = "", .typed = false, .handler_name = "",
     .timeout_key = "", .timeout = 0, .versioned = false, .socket = SocketPlace::Plugin,
     .split = CommandSplit::Undocumented, .after_write = "", .events = OPENCODE_EVENTS, .traps = {}},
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

std::string known_agents_text() {
  std::string text;
  for (const AgentWiring& row : AGENTS) {
    if (!text.empty()) text += ", ";
    text += row.agent;
  }
  return text;
}

}  // namespace vesk_tui_journal
