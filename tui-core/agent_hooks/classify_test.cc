/*
 * Runs tables of cases through the event classifier and through the predicates and rule lists that
 * go with it. The first test folds each event spelling, builds a normalized object by hand with at
 * most a tool_name in it, and compares the returned kind. Since that object does not come from
 * redaction and extraction, a row can pair any tool with any event. The second test hands already
 * folded names straight to the child predicates, and the third reads back the agent-specific
 * events and the tool names.
 */
#include "tui-core/agent_hooks/classify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui-core/agent_hooks/redact.h"
#include "tui-core/json/json.h"

namespace vesk_tui_core::agent_hooks {
namespace {

// The rows pin a precedence: tool name first, then the row of the agent source, then the general
// table, with agent.state.changed as the fallback. SessionEnd shows all of it: claude gives
// agent.session.ended, hermes-agent gives agent.turn.completed, and hermes-agent with the tool
// ask-user-question gives agent.question.requested. Swapping two rules breaks such contrasting
// rows while the rows for a single event may still pass.
TEST(ClassifyAgentHookEvent, FollowsTheRulesInOrder) {
  // The views point at string literals, so the table owns no text and can stay static.
  static const struct {
    std::string_view agent;
    // Case and separators vanish in folding: on_session_end and OnSessionEnd both become
    // onsessionend, so one rule has to serve both. The spelling "--" folds to the empty string,
    // which must still produce a kind.
    std::string_view event;  // as the agent spells it; folded before classification
    // Normalized refers to the field, not to its spelling. ExitPlanMode and exit_plan_mode both
    // reach the classifier as written and must give the same kind, so the folding of tool names is
    // the classifier's own work.
    std::string_view tool;   // the normalized tool_name, or empty for none
    std::string_view expected;
    // Shown only when a row fails; left empty where the event name explains itself.
    std::string_view note;
  } cases[] = {
      {"claude-code", "Stop", "", "agent.turn.completed", "folded spelling"},
      {"claude-code", "STOP", "", "agent.turn.completed", "upper case"},
      {"claude-code", "StopFailure", "", "agent.error.reported", ""},
      {"claude-code", "stop_failure", "", "agent.error.reported", "underscore"},
      {"claude", "SessionEnd", "", "agent.session.ended", ""},
      {"opencode", "SessionEnd", "", "agent.session.ended", "opencode has no sessionend row"},
      {"hermes-agent", "SessionEnd", "", "agent.turn.completed", "agent row before the general table"},
      {"antigravity", "session_end", "", "agent.turn.completed", ""},
      {"hermes-agent", "on_session_end", "", "agent.turn.completed", ""},
      {"antigravity", "OnSessionEnd", "", "agent.turn.completed", ""},
      {"hermes-agent", "onsessionend", "Bash", "agent.turn.completed", "an unmatched tool changes nothing"},
      {"opencode", "session.idle", "", "agent.turn.completed", ""},
      {"codex", "session.idle", "", "agent.state.changed", "only opencode"},
      {"opencode", "session.created", "", "agent.session.started", ""},
      {"claude-code", "session.created", "", "agent.state.changed", ""},
      {"opencode", "session.deleted", "", "agent.session.ended", ""},
      {"gemini", "session.deleted", "", "agent.state.changed", ""},
      {"copilot", "Notification", "", "agent.turn.completed", ""},
      {"factory", "notification", "", "agent.turn.completed", ""},
      {"codebuddy", "Notification", "", "agent.turn.completed", ""},
      {"claude-code", "Notification", "", "agent.state.changed", "not in the general table"},
      {"Copilot", "Notification", "", "agent.state.changed", "agent sources are not folded"},
      {"claude-code", "SubagentStart", "", "agent.child.spawned", ""},
      {"cursor", "agent_spawn", "", "agent.child.spawned", ""},
      {"x", "AgentSpawned", "", "agent.child.spawned", ""},
      {"x", "child.start", "", "agent.child.spawned", ""},
      {"x", "ChildStarted", "", "agent.child.spawned", ""},
      {"x", "child_spawned", "", "agent.child.spawned", ""},
      {"x", "subagent-started", "", "agent.child.spawned", ""},
      {"x", "SubagentSpawned", "", "agent.child.spawned", ""},
      {"claude-code", "SubagentStop", "", "agent.child.completed", ""},
      {"x", "child_completed", "", "agent.child.completed", ""},
      {"x", "ChildEnded", "", "agent.child.completed", ""},
      {"x", "child-stop", "", "agent.child.completed", ""},
      {"x", "subagent_ended", "", "agent.child.completed", ""},
      {"x", "SubagentCompleted", "", "agent.child.completed", ""},
      {"x", "subagent_failed", "", "agent.child.failed", ""},
      {"x", "ChildFailed", "", "agent.child.failed", ""},
      {"x", "SessionStart", "", "agent.session.started", ""},
      {"x", "on_session_start", "", "agent.session.started", ""},
      {"x", "onSessionReset", "", "agent.session.started", ""},
      {"x", "session_shutdown", "", "agent.session.ended", ""},
      {"x", "onSessionFinalize", "", "agent.session.ended", ""},
      {"x", "turn.start", "", "agent.turn.started", ""},
      {"x", "pre_llm_call", "", "agent.turn.started", ""},
      {"x", "agent_start", "", "agent.turn.started", ""},
      {"x", "BeforeAgent", "", "agent.turn.started", ""},
      {"x", "preInvocation", "", "agent.turn.started", ""},
      {"x", "user-prompt-submit", "", "agent.turn.started", ""},
      {"x", "before_agent_start", "", "agent.turn.started", ""},
      {"x", "beforeSubmitPrompt", "", "agent.turn.started", ""},
      {"x", "turn_end", "", "agent.turn.completed", ""},
      {"x", "agent_end", "", "agent.turn.completed", ""},
      {"x", "AfterAgent", "", "agent.turn.completed", ""},
      {"x", "onComplete", "", "agent.turn.completed", ""},
      {"x", "post_llm_call", "", "agent.turn.completed", ""},
      {"x", "agent.settled", "", "agent.turn.completed", ""},
      {"x", "TaskCompleted", "", "agent.turn.completed", ""},
      {"x", "turn_completion", "", "agent.turn.completed", ""},
      {"x", "afterAgentResponse", "", "agent.turn.completed", ""},
      {"x", "permission.asked", "", "agent.approval.requested", ""},
      {"x", "onToolPermission", "", "agent.approval.requested", ""},
      {"x", "PermissionRequest", "", "agent.approval.requested", ""},
      {"x", "pre_approval_request", "", "agent.approval.requested", ""},
      {"x", "error", "", "agent.error.reported", ""},
      {"x", "onError", "", "agent.error.reported", ""},
      {"x", "PostToolUseFailure", "", "agent.error.reported", ""},
      {"x", "question.asked", "", "agent.question.requested", ""},
      {"claude-code", "PreToolUse", "", "agent.state.changed", ""},
      {"claude-code", "PostToolUse", "Bash", "agent.state.changed", ""},
      {"claude-code", "PreToolUse", "AskUserQuestion", "agent.question.requested", "tool rule"},
      {"claude-code", "PostToolUse", "ExitPlanMode", "agent.plan_review.requested", "tool rule"},
      {"claude-code", "PostToolUse", "exit_plan_mode", "agent.plan_review.requested", "tool name folded"},
      {"claude-code", "SubagentStop", "AskUserQuestion", "agent.question.requested", "tool rule before child"},
      {"hermes-agent", "SessionEnd", "ask-user-question", "agent.question.requested", "tool rule first of all"},
      {"claude-code", "Stop", "[redacted]", "agent.turn.completed", "the redaction marker is no tool"},
      {"claude-code", "PreCompact", "", "agent.state.changed", "unknown name"},
      {"claude-code", "Stopp", "", "agent.state.changed", "misspelt"},
      {"claude-code", "on_stop_now", "", "agent.state.changed", "containing a known name is not a match"},
      {"claude-code", "subagent_stopped", "", "agent.state.changed", "containing a child name is not a match"},
      {"claude-code", "--", "", "agent.state.changed", "folds to nothing"},
      {"claude-code", "--", "AskUserQuestion", "agent.question.requested", "folds to nothing, tool rule"},
  };
  for (const auto& c : cases) {
    // A fresh arena for each row, declared before the object built in it so that it outlives that
    // object and no tool carries over to the next row.
    JsonArena arena;
    Json normalized = arena.object();
    // No tool means no member at all rather than an empty string, just as extraction leaves out a
    // field it cannot find. The borrowed text is a literal of the static table, so it outlives the
    // arena.
    if (!c.tool.empty()) normalized.set(arena, "tool_name", Json::borrow(c.tool));
    // The classifier takes the event already folded, and agent_hook_journal_ingress passes it the
    // same way. The agent goes in untouched, because its spelling has to match exactly.
    EXPECT_EQ(classify_agent_hook_event(c.agent, fold_ascii_alnum(c.event), normalized), c.expected)
        << c.agent << " " << c.event << " " << c.tool << " " << c.note;
  }
}

// The names are compared whole: subagentstop is a completion, while subagentstopped and the bare
// subagent match nothing. A failure is a child event that is neither spawn nor completion, so
// is_child_event cannot be replaced by a test for the other two.
TEST(ChildPredicates, MatchWholeFoldedNames) {
  static const struct {
    // Passed on without folding, which makes the precondition visible: SubagentStart matches none
    // of the predicates, although its folded form subagentstart is a spawn.
    std::string_view folded;
    bool spawn;
    bool completion;
    // True wherever spawn or completion is true, and for childfailed and subagentfailed as well.
    bool child;
  } cases[] = {
      {"agentspawn", true, false, true},      {"agentspawned", true, false, true},
      {"childstart", true, false, true},      {"childstarted", true, false, true},
      {"childspawned", true, false, true},    {"subagentstart", true, false, true},
      {"subagentstarted", true, false, true}, {"subagentspawned", true, false, true},
      {"childstop", false, true, true},       {"childended", false, true, true},
      {"childcompleted", false, true, true},  {"subagentstop", false, true, true},
      {"subagentended", false, true, true},   {"subagentcompleted", false, true, true},
      {"childfailed", false, false, true},    {"subagentfailed", false, false, true},
      {"subagentstopped", false, false, false}, {"subagent", false, false, false},
      {"SubagentStart", false, false, false},  {"", false, false, false},
      {"stop", false, false, false},
  };
  for (const auto& c : cases) {
    // These checks are not fatal, so one wrong predicate does not hide the results of the other
    // two for the same name.
    EXPECT_EQ(is_child_spawn(c.folded), c.spawn) << c.folded;
    EXPECT_EQ(is_child_completion(c.folded), c.completion) << c.folded;
    EXPECT_EQ(is_child_event(c.folded), c.child) << c.folded;
  }
}

// The rows of the agent-specific table, read per source.
TEST(AgentRuleEvents, ListTheEventsSingledOutForEachSource) {
  static const struct {
    // Matched as a whole: hermes stands beside hermes-agent to show that the beginning of a known
    // source gets no rules.
    std::string_view agent;
    // Vectors compare element by element, so the order of the events counts too: sessioncreated
    // ahead of sessionidle would fail for opencode.
    std::vector<std::string_view> expected;
  } cases[] = {
      {"opencode", {"sessionidle", "sessioncreated", "sessiondeleted"}},
      {"hermes-agent", {"sessionend", "onsessionend"}},
      {"antigravity", {"sessionend", "onsessionend"}},
      {"copilot", {"notification"}},
      {"factory", {"notification"}},
      {"codebuddy", {"notification"}},
      {"claude-code", {}},
      {"hermes", {}},
  };
  // A source without rows of its own, such as claude-code, must give an empty vector and not an
  // error.
  for (const auto& c : cases) EXPECT_EQ(agent_rule_events(c.agent), c.expected) << c.agent;
  // The names are expected in folded form and in this order. The parentheses around the vector are
  // needed because the preprocessor would otherwise take the comma inside the braces as the start
  // of another macro argument.
  EXPECT_EQ(tool_rule_names(), (std::vector<std::string_view>{"exitplanmode", "askuserquestion"}));
}

}  // namespace
}  // namespace vesk_tui_core::agent_hooks
