#pragma once

#include <span>
#include <string_view>

// What an agent's own events say about a wait for the user, beyond the kind the hook gave them:
// one table, per agent, read by read_state_of. The records stay as the hook made them.
namespace vesk_tui_journal {

enum class WaitSignal {
  None,            // no rule: the event's kind decides
  StartsApproval,  // a dialog asks to approve a tool: the event's tool, else its before-tool event's
  StartsQuestion,  // the agent asks the user
  EndsWorking,     // the wait is answered or refused, and the agent goes on
  EndsIdle,        // the user stopped the turn from the dialog
  Ignored,         // no wait signal at all: a reminder of a dialog, housekeeping
  SaysWorking,     // the agent's own status: it works (the model or a tool), no wait open
  SaysIdle,        // the agent's own status: its turn is over
};

struct WaitRule {
  std::string_view agent;              // the agent's one name (agent_name); "" for every agent
  std::string_view event;              // the native event, folded
  // What the payload says the event is about: its notification_type, or its status type
  // (RecentEvent::detail), exactly; "" for any.
  std::string_view detail;
  WaitSignal signal;
};

// Every rule, first match wins: an agent's own rows come before the rows for every agent.
std::span<const WaitRule> wait_rules();

// What the native event `folded_event` of agent `agent` (a source or its one name), about `detail`,
// says about a wait.
WaitSignal wait_signal(std::string_view agent, std::string_view folded_event, std::string_view detail);

// True when `tool` is, by its exact name, a question tool built into the agent: only then does it
// start a wait for an answer, and only on a before-tool or permission event.
bool is_own_question_tool(std::string_view agent, std::string_view tool);

}  // namespace vesk_tui_journal
