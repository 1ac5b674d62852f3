#include "tui/journal/hermes_yaml.h"

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Result;

namespace {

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

}  // namespace vesk_tui_journal
