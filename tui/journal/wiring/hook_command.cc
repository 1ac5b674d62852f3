#include "tui/journal/wiring/hook_command.h"

#include "tui/journal/wiring/command_splitters.h"

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Result;

namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<std::string> hook_command(const AgentWiring& agent, std::string_view hook, std::string_view event) {
  if (needs_quoting(hook) && agent.split == CommandSplit::Undocumented)
    return fail("the hook path " + quoted(hook) + " would need quoting, and " + std::string(agent.agent) +
                " does not document how it splits a command; use a path without spaces or quotes (a symbolic "
                "link, say)");
  return quote_word(hook) + " " + std::string(agent.source) + " " + std::string(event);
}

bool is_our_command(std::string_view command, const AgentWiring& agent, std::string_view event) {
  // Anything the shell would run before or beside the hook makes the entry someone else's.
  if (!is_simple_command(command)) return false;
  const auto words = split_words(command);
  if (!words || words->size() != 3) return false;
  const std::string& program = (*words)[0];
  const std::string& source = (*words)[1];
  // By name (found on PATH), or by an absolute path or one under the user's home (an unquoted ~/):
  // a relative one would run whatever the folder the agent runs in holds under that name.
  const bool home = program.starts_with("~/") && command.substr(command.find_first_not_of(" \t")).starts_with("~/");
  const bool hook = program == HOOK_NAME || ((program.starts_with('/') || home) && base_name(program) == HOOK_NAME);
  return hook && (*words)[2] == event &&
         (source == agent.source || (!agent.former_source.empty() && source == agent.former_source));
}

bool is_current_command(std::string_view command, const AgentWiring& agent, std::string_view event,
                        const WireOptions& options) {
  if (!is_our_command(command, agent, event)) return false;
  const auto words = split_words(command);
  return (*words)[1] == agent.source && (!options.hook || (*words)[0] == *options.hook);
}

Result<std::string> with_own_source(std::string_view command, const AgentWiring& agent, std::string_view event) {
  const auto words = split_words(command);
  const std::string_view text = command.substr(0, command.find_last_not_of(" \t\n") + 1);
  const std::string tail = " " + (*words)[1] + " " + std::string(event);
  if (text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail)
    return std::string(text.substr(0, text.size() - tail.size())) + " " + std::string(agent.source) + " " +
           std::string(event);
  return hook_command(agent, words->front(), event);
}

}  // namespace vesk_tui_journal
