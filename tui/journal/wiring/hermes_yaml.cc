#include "tui/journal/wiring/hermes_yaml.h"

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Result;

namespace {

// A YAML scalar for `text`: plain when nothing in it means anything to YAML, else single-quoted.
std::string yaml_scalar(std::string_view text) {
  bool plain = !text.empty() && text.front() != ' ' && text.back() != ' ';
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == '/' || c == ' ';
    if (!ok) plain = false;
  }
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// An entry of `list` (a sequence of mappings with a command) runs our hook as it should.
bool lists_our_command(const YAML::Node& list, const AgentWiring& agent, std::string_view event,
                       const WireOptions& options) {
  if (!list.IsDefined() || !list.IsSequence()) return false;
  for (const YAML::Node& entry : list) {
    if (!entry.IsMap()) continue;
    const YAML::Node value = entry[std::string(agent.command_key)];
    if (value.IsDefined() && value.IsScalar() && is_current_command(value.Scalar(), agent, event, options)) return true;
  }
  return false;
}

}  // namespace

Result<HermesHooks> read_hermes_hooks(std::string_view text, const AgentWiring& agent, const WireOptions& options) {
  HermesHooks found;
  // yaml-cpp reports errors by throwing; nothing of it escapes this function.
  try {
    const std::vector<YAML::Node> documents = YAML::LoadAll(std::string(text));
    if (documents.size() > 1) return fail("it holds more than one YAML document");
    if (documents.empty() || documents[0].IsNull()) return found;
    const YAML::Node& root = documents[0];
    if (!root.IsMap()) return fail("its top level is not a mapping");
    found.top_level_keys = static_cast<int>(root.size());
    // A missing key gives a node on which only IsDefined may be asked.
    const YAML::Node hooks = root[std::string(agent.event_map_key)];
    if (!hooks.IsDefined()) return found;
    found.has_section = true;
    if (!hooks.IsMap()) return found;
    found.wired = true;
    for (const WiredEvent& event : agent.events)
      if (!lists_our_command(hooks[std::string(event.name)], agent, event.name, options)) found.wired = false;
    return found;
  } catch (const YAML::Exception& e) {
    return fail("it is not YAML: " + std::string(e.what()));
  }
}

Result<std::string> append_hermes_hooks(std::string_view text, const AgentWiring& agent, const WireOptions& options) {
  auto before = read_hermes_hooks(text, agent, options);
  if (!before) return fail(before.error());
  if (before->has_section) return fail("it has a hooks section already");
  auto block = hermes_hooks_block(agent, options);
  if (!block) return fail(block.error());
  std::string result(text);
  if (!result.empty() && result.back() != '\n') result += '\n';
  result += *block;
  auto after = read_hermes_hooks(result, agent, options);
  if (!after || !after->wired || after->top_level_keys != before->top_level_keys + 1)
    return fail("the hooks block added at its end would not read back as one more top-level key "
                "(a flow-style mapping, or an open block at the end?)");
  return result;
}

Result<std::string> hermes_hooks_block(const AgentWiring& agent, const WireOptions& options) {
  std::string block = std::string(agent.event_map_key) + ":\n";
  for (const WiredEvent& event : agent.events) {
    auto command = hook_command(agent, options.hook.value_or(std::string(HOOK_NAME)), event.name);
    if (!command) return fail(command.error());
    block += "  " + std::string(event.name) + ":\n";
    block += "    - " + std::string(agent.command_key) + ": " + yaml_scalar(*command) + "\n";
    if (!agent.timeout_key.empty())
      block += "      " + std::string(agent.timeout_key) + ": " + std::to_string(agent.timeout) + "\n";
  }
  return block;
}

}  // namespace vesk_tui_journal
