#include "tui/journal/view/wait_rules.h"

#include "tui/journal/agent_names.h"

namespace vesk_tui_journal {
namespace {

using enum WaitSignal;

constexpr WaitRule WAIT_RULES[] = {
    // Claude Code asks with PermissionRequest; its Notification a few seconds later only repeats
    // it. Esc on the dialog sends Interrupt (its reason is redacted, so any Interrupt counts).
    {"claude-code", "notification", "", Ignored},
    {"claude-code", "interrupt", "", EndsIdle},
    {"claude-code", "permissiondenied", "", EndsWorking},
    {"claude-code", "elicitation", "", StartsQuestion},
    {"claude-code", "elicitationresult", "", EndsWorking},
    // Gemini CLI's dialog is a notification and nothing else; a refusal sends nothing.
    {"gemini", "notification", "ToolPermission", StartsApproval},
    {"gemini", "notification", "", Ignored},
    {"gemini", "precompress", "", Ignored},
    // Copilot CLI sends permissionRequest before its own rules, under --allow-all-tools too: only
    // the notification says a dialog is open, and it ends no turn.
    {"copilot", "permissionrequest", "", Ignored},
    {"copilot", "notification", "permission_prompt", StartsApproval},
    // opencode's permission is for the tool the plugin puts on top, else (an older plugin) the one
    // its before-tool event named. Its status alone tells that the model works.
    {"opencode", "permissionasked", "", StartsApproval},
    {"opencode", "permissionupdated", "", StartsApproval},
    {"opencode", "sessionstatus", "busy", SaysWorking},
    {"opencode", "sessionstatus", "retry", SaysWorking},
    {"opencode", "sessionstatus", "idle", SaysIdle},
    // The answers to a dialog that agents name alike (opencode's replies, Claude's denial).
    {"", "permissionreplied", "", EndsWorking},
    {"", "permissiondenied", "", EndsWorking},
    {"", "questionreplied", "", EndsWorking},
    {"", "questionrejected", "", EndsWorking},
};

struct QuestionTool {
  std::string_view agent;  // "" for every agent
  std::string_view tool;
};
// Claude Code's, which the agents that copy its tools name alike; a tool of an MCP server is
// named otherwise (ask_user_question), however it folds.
constexpr QuestionTool QUESTION_TOOLS[] = {{"", "AskUserQuestion"}};

bool agent_fits(std::string_view row_agent, std::string_view name) { return row_agent.empty() || row_agent == name; }

}  // namespace

std::span<const WaitRule> wait_rules() { return WAIT_RULES; }

WaitSignal wait_signal(std::string_view agent, std::string_view folded_event, std::string_view detail) {
  const std::string_view name = agent_name(agent);
  for (const WaitRule& rule : WAIT_RULES) {
    if (!agent_fits(rule.agent, name) || rule.event != folded_event) continue;
    if (!rule.detail.empty() && rule.detail != detail) continue;
    return rule.signal;
  }
  return None;
}

bool is_own_question_tool(std::string_view agent, std::string_view tool) {
  const std::string_view name = agent_name(agent);
  for (const QuestionTool& row : QUESTION_TOOLS)
    if (agent_fits(row.agent, name) && row.tool == tool) return true;
  return false;
}

}  // namespace vesk_tui_journal
