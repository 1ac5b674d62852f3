/*
 * Turns an agent's native event into a canonical kind by searching constant tables in a fixed
 * order, where the first match wins. Names are compared whole and exactly, so callers must fold
 * the event beforehand, while the tool name is folded here. The child predicates and the listing
 * functions read the same tables as the classifier, so a changed entry reaches them too.
 */
#include "tui-core/agent_hooks/classify.h"

#include <span>
#include <string>

#include "tui-core/agent_hooks/redact.h"

namespace vesk_tui_core::agent_hooks {
namespace {

constexpr std::string_view SESSION_STARTED = "agent.session.started";
constexpr std::string_view SESSION_ENDED = "agent.session.ended";
constexpr std::string_view TURN_STARTED = "agent.turn.started";
constexpr std::string_view TURN_COMPLETED = "agent.turn.completed";
constexpr std::string_view APPROVAL_REQUESTED = "agent.approval.requested";
constexpr std::string_view QUESTION_REQUESTED = "agent.question.requested";
constexpr std::string_view PLAN_REVIEW_REQUESTED = "agent.plan_review.requested";
constexpr std::string_view ERROR_REPORTED = "agent.error.reported";
constexpr std::string_view CHILD_SPAWNED = "agent.child.spawned";
constexpr std::string_view CHILD_COMPLETED = "agent.child.completed";
constexpr std::string_view CHILD_FAILED = "agent.child.failed";
constexpr std::string_view STATE_CHANGED = "agent.state.changed";

// Entries here and in the other event tables must be in folded form already; one with capitals or
// punctuation would not match a folded event.
constexpr std::string_view CHILD_SPAWN_EVENTS[] = {
    "agentspawn", "agentspawned", "childstart", "childstarted", "childspawned", "subagentstart",
    "subagentstarted", "subagentspawned",
};
constexpr std::string_view CHILD_COMPLETION_EVENTS[] = {
    "childstop", "childended", "childcompleted", "subagentstop", "subagentended", "subagentcompleted",
};
constexpr std::string_view CHILD_FAILURE_EVENTS[] = {"childfailed", "subagentfailed"};

struct ToolRule {
  std::string_view folded_tool;
  std::string_view kind;
};
// These win over the event: with the tool "askuserquestion", even a "stop" event gives
// agent.question.requested.
constexpr ToolRule TOOL_RULES[] = {
    {"exitplanmode", PLAN_REVIEW_REQUESTED},
    {"askuserquestion", QUESTION_REQUESTED},
};

// Agent sources are compared as given, not folded, which is why "hermes-agent" keeps its hyphen.
constexpr std::string_view OPENCODE[] = {"opencode"};
constexpr std::string_view HERMES_OR_ANTIGRAVITY[] = {"hermes-agent", "antigravity"};
constexpr std::string_view NOTIFYING_AGENTS[] = {"copilot", "factory", "codebuddy"};

// The span refers to one of the arrays above, so several agents can share a rule.
struct AgentRule {
  std::span<const std::string_view> agent_sources;
  std::string_view folded_event;
  std::string_view kind;
};
// "sessionend" and "onsessionend" also stand in the general table as the end of a session; for the
// agents named here they mean a completed turn. "notification" is in no other table, so from other
// agents it ends up as a state change.
constexpr AgentRule AGENT_RULES[] = {
    {OPENCODE, "sessionidle", TURN_COMPLETED},
    {OPENCODE, "sessioncreated", SESSION_STARTED},
    {OPENCODE, "sessiondeleted", SESSION_ENDED},
    {HERMES_OR_ANTIGRAVITY, "sessionend", TURN_COMPLETED},
    {HERMES_OR_ANTIGRAVITY, "onsessionend", TURN_COMPLETED},
    {NOTIFYING_AGENTS, "notification", TURN_COMPLETED},
};

constexpr std::string_view SESSION_STARTED_EVENTS[] = {"sessionstart", "onsessionstart", "onsessionreset"};
constexpr std::string_view SESSION_ENDED_EVENTS[] = {"sessionend", "onsessionend", "sessionshutdown",
                                                     "onsessionfinalize"};
constexpr std::string_view TURN_STARTED_EVENTS[] = {
    "turnstart", "prellmcall", "agentstart", "beforeagent", "preinvocation", "userpromptsubmit",
    "beforeagentstart", "beforesubmitprompt",
};
constexpr std::string_view TURN_COMPLETED_EVENTS[] = {
    "stop", "turnend", "agentend", "afteragent", "oncomplete", "postllmcall", "agentsettled", "taskcompleted",
    "turncompletion", "afteragentresponse",
};
constexpr std::string_view APPROVAL_REQUESTED_EVENTS[] = {"permissionasked", "ontoolpermission",
                                                          "permissionrequest", "preapprovalrequest"};
constexpr std::string_view ERROR_REPORTED_EVENTS[] = {"error", "onerror", "stopfailure", "posttoolusefailure"};
constexpr std::string_view QUESTION_REQUESTED_EVENTS[] = {"questionasked"};

struct GeneralRow {
  std::string_view kind;
  std::span<const std::string_view> folded_events;
};
// No event stands in two rows, so row order does not affect the result now; a name added twice
// would take the earlier row's kind.
constexpr GeneralRow GENERAL_TABLE[] = {
    {SESSION_STARTED, SESSION_STARTED_EVENTS},
    {SESSION_ENDED, SESSION_ENDED_EVENTS},
    {TURN_STARTED, TURN_STARTED_EVENTS},
    {TURN_COMPLETED, TURN_COMPLETED_EVENTS},
    {APPROVAL_REQUESTED, APPROVAL_REQUESTED_EVENTS},
    {ERROR_REPORTED, ERROR_REPORTED_EVENTS},
    {CHILD_FAILED, CHILD_FAILURE_EVENTS},
    {QUESTION_REQUESTED, QUESTION_REQUESTED_EVENTS},
};

// Whole names only: "subagentstop" does not match "stop", nor does "stopfailure".
bool contains(std::span<const std::string_view> names, std::string_view name) {
  for (std::string_view candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

}  // namespace

bool is_child_spawn(std::string_view folded_event) { return contains(CHILD_SPAWN_EVENTS, folded_event); }

bool is_child_completion(std::string_view folded_event) {
  return contains(CHILD_COMPLETION_EVENTS, folded_event);
}

bool is_child_event(std::string_view folded_event) {
  // Failures are checked against their own list, the one the general table uses for
  // agent.child.failed.
  return is_child_spawn(folded_event) || is_child_completion(folded_event) ||
         contains(CHILD_FAILURE_EVENTS, folded_event);
}

std::vector<std::string_view> agent_rule_events(std::string_view agent_source) {
  std::vector<std::string_view> events;
  // "antigravity" yields "sessionend" and "onsessionend"; a source without rules yields an empty
  // vector.
  for (const AgentRule& rule : AGENT_RULES) {
    if (contains(rule.agent_sources, agent_source)) events.push_back(rule.folded_event);
  }
  return events;
}

std::vector<std::string_view> tool_rule_names() {
  std::vector<std::string_view> names;
  for (const ToolRule& rule : TOOL_RULES) names.push_back(rule.folded_tool);
  return names;
}

std::string_view classify_agent_hook_event(std::string_view agent_source, std::string_view folded_event,
                                           const Json& normalized) {
  // A missing or non-string tool name skips the tool rules without an error, and an unlisted tool
  // falls through to the event rules.
  if (const Json* tool = json_member(normalized, "tool_name"); tool != nullptr && tool->is_string()) {
    const std::string folded_tool = fold_ascii_alnum(tool->str());
    for (const ToolRule& rule : TOOL_RULES) {
      if (folded_tool == rule.folded_tool) return rule.kind;
    }
  }
  // Must run before the general table, or "sessionend" from "antigravity" would be reported as
  // agent.session.ended.
  for (const AgentRule& rule : AGENT_RULES) {
    if (folded_event == rule.folded_event && contains(rule.agent_sources, agent_source)) return rule.kind;
  }
  // Spawns and completions have no general row, so without these two checks they would fall
  // through to the state change.
  if (is_child_spawn(folded_event)) return CHILD_SPAWNED;
  if (is_child_completion(folded_event)) return CHILD_COMPLETED;
  for (const GeneralRow& row : GENERAL_TABLE) {
    if (contains(row.folded_events, folded_event)) return row.kind;
  }
  // Unknown events still get a kind, so callers need not handle an empty result.
  return STATE_CHANGED;
}

}  // namespace vesk_tui_core::agent_hooks
