#include "tui/journal/wiring/hook_command.h"

#include "tui/journal/wiring/command_splitters.h"

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Result;

namespace {

// An assignment before the command: the shell expands it without splitting or globbing, so
// whatever the environment's value holds stays one value, and `:-` keeps a value already set.
constexpr std::string_view SOCKET_LEAD = "VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-";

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

std::string_view trimmed_start(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string socket_lead(std::string_view socket) { return std::string(SOCKET_LEAD) + quote_word(socket) + "} "; }

// The command after its socket lead, where the agent's shell could run one.
std::string_view hook_part(std::string_view command, const AgentWiring& agent) {
  if (agent.socket != SocketPlace::Command) return command;
  if (auto led = split_socket_lead(command)) return led->rest;
  return command;
}

}  // namespace

Result<std::string> hook_command(const AgentWiring& agent, std::string_view hook, std::string_view event,
                                 std::string_view socket) {
  if (needs_quoting(hook) && agent.split == CommandSplit::Undocumented)
    return fail("the hook path " + quoted(hook) + " would need quoting, and " + std::string(agent.agent) +
                " does not document how it splits a command; use a path without spaces or quotes (a symbolic "
                "link, say)");
  const std::string lead = agent.socket == SocketPlace::Command && !socket.empty() ? socket_lead(socket) : "";
  return lead + quote_word(hook) + " " + std::string(agent.source) + " " + std::string(event);
}

std::optional<SocketLed> split_socket_lead(std::string_view command) {
  command = trimmed_start(command);
  if (!command.starts_with(SOCKET_LEAD)) return std::nullopt;
  const std::string_view after = command.substr(SOCKET_LEAD.size());
  // The socket ends at a closing brace outside its quotes: the one whose word reads back as written.
  for (std::size_t close = after.find('}'); close != std::string_view::npos; close = after.find('}', close + 1)) {
    const std::string_view word = after.substr(0, close);
    const auto words = split_words(word);
    if (!words || words->size() != 1 || quote_word(words->front()) != word) continue;
    const std::string& socket = words->front();
    const std::string_view rest = after.substr(close + 1);
    if (!socket.starts_with('/') || rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) return std::nullopt;
    return SocketLed{socket, rest};
  }
  return std::nullopt;
}

bool is_our_command(std::string_view command, const AgentWiring& agent, std::string_view event) {
  const std::string_view part = hook_part(command, agent);
  // Anything the shell would run before or beside the hook makes the entry someone else's.
  if (!is_simple_command(part)) return false;
  const auto words = split_words(part);
  if (!words || words->size() != 3) return false;
  const std::string& program = (*words)[0];
  const std::string& source = (*words)[1];
  // By name (found on PATH), or by an absolute path or one under the user's home (an unquoted ~/):
  // a relative one would run whatever the folder the agent runs in holds under that name.
  const bool home = program.starts_with("~/") && trimmed_start(part).starts_with("~/");
  const bool hook = program == HOOK_NAME || ((program.starts_with('/') || home) && base_name(program) == HOOK_NAME);
  return hook && (*words)[2] == event && own_source(agent, source);
}

std::string wired_socket(std::string_view command) {
  const auto led = split_socket_lead(command);
  return led ? led->socket : std::string();
}

namespace {

// The socket an entry of ours should name: the one given anew, else its own, else the default;
// none where the agent's format cannot carry one.
std::string wanted_socket(std::string_view command, const AgentWiring& agent, const WireOptions& options) {
  if (agent.socket != SocketPlace::Command) return "";
  if (options.socket) return *options.socket;
  std::string own = wired_socket(command);
  return own.empty() ? options.default_socket : own;
}

}  // namespace

bool is_current_command(std::string_view command, const AgentWiring& agent, std::string_view event,
                        const WireOptions& options) {
  if (!is_our_command(command, agent, event)) return false;
  const auto words = split_words(hook_part(command, agent));
  return (*words)[1] == agent.source && (!options.hook || (*words)[0] == *options.hook) &&
         wired_socket(command) == wanted_socket(command, agent, options);
}

Result<std::string> updated_command(std::string_view command, const AgentWiring& agent, std::string_view event,
                                    const WireOptions& options) {
  const std::string socket = wanted_socket(command, agent, options);
  if (options.hook) return hook_command(agent, *options.hook, event, socket);
  const std::string lead = socket.empty() ? "" : socket_lead(socket);
  // The source is replaced in place where the spacing allows, so the rest stays as written.
  const std::string_view part = trimmed_start(hook_part(command, agent));
  const auto words = split_words(part);
  const std::string_view text = part.substr(0, part.find_last_not_of(" \t\n") + 1);
  const std::string tail = " " + (*words)[1] + " " + std::string(event);
  if (text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail)
    return lead + std::string(text.substr(0, text.size() - tail.size())) + " " + std::string(agent.source) + " " +
           std::string(event);
  auto written = hook_command(agent, words->front(), event);
  if (!written) return written;
  return lead + *written;
}

}  // namespace vesk_tui_journal
