#include "tui-core/agent_hooks/topology.h"

#include <cstdint>

#include "tui-core/agent_hooks/classify.h"
#include "tui-core/check.h"
#include "tui-core/digest.h"

namespace vesk_tui_core::agent_hooks {
namespace {

constexpr std::string_view TREE_PREFIX = "agenttree";
constexpr std::string_view NODE_PREFIX = "agentnode";

void append_length_prefixed(std::string& out, std::string_view text) {
  const std::uint64_t size = text.size();
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
  out += text;
}

// A field of the normalized map; only non-empty strings count as present.
std::optional<std::string_view> field(const Json& normalized, std::string_view key) {
  const Json* found = json_member(normalized, key);
  if (found == nullptr || !found->is_string() || found->str().empty()) return std::nullopt;
  return found->str();
}

struct Identity {
  std::string_view kind;
  std::string_view value;
};

}  // namespace

std::string stable_topology_id(std::string_view prefix, std::string_view a, std::string_view b,
                               std::string_view c) {
  VESK_CHECK(prefix.size() == 9, "topology id prefix must be 9 bytes");
  std::string hashed;
  hashed.reserve(24 + a.size() + b.size() + c.size());
  append_length_prefixed(hashed, a);
  append_length_prefixed(hashed, b);
  append_length_prefixed(hashed, c);
  const Sha256Digest digest = sha256(hashed);
  std::string id(prefix);
  id += '_';
  id += hex_lower(digest.data(), 16);
  return id;
}

void assign_agent_topology(std::string_view agent_source, std::optional<std::string_view> terminal_id,
                           std::string_view folded_event, Json& normalized, JsonArena& arena) {
  const auto root_session = field(normalized, "root_agent_session_id");
  const auto session = field(normalized, "agent_session_id");
  const auto native_root = field(normalized, "native_root_agent_id");
  const auto parent_session = field(normalized, "parent_agent_session_id");
  const auto transcript = field(normalized, "transcript_path");
  const auto native_agent = field(normalized, "native_agent_id");
  const auto native_child = field(normalized, "native_child_agent_id");
  const auto native_parent = field(normalized, "native_parent_agent_id");
  const auto agent_name = field(normalized, "agent_name");
  const auto turn = field(normalized, "turn_id");
  const auto tool_use = field(normalized, "tool_use_id");

  std::optional<Identity> root;
  if (root_session) root = Identity{"session", *root_session};
  else if (session) root = Identity{"session", *session};
  else if (native_root) root = Identity{"agent", *native_root};
  else if (parent_session) root = Identity{"session", *parent_session};
  else if (transcript) root = Identity{"transcript", *transcript};
  else if (terminal_id) root = Identity{"terminal", *terminal_id};
  else return;

  const std::string tree_id = stable_topology_id(TREE_PREFIX, agent_source, root->kind, root->value);
  const std::string root_node_id = stable_topology_id(NODE_PREFIX, tree_id, root->kind, root->value);
  const bool child = is_child_event(folded_event);

  // The node identity and quality; a name-fallback or root node gets its id directly.
  std::optional<Identity> node;
  std::string node_id;
  std::string_view quality;
  if (!child) {
    if (session) {
      node = Identity{"session", *session};
      quality = "session";
    } else if (native_agent) {
      node = Identity{"agent", *native_agent};
      quality = "native";
    } else if (native_root) {
      node = Identity{"agent", *native_root};
      quality = "native_root";
    } else {
      node_id = root_node_id;
      quality = "session_root";
    }
  } else if (native_child || native_agent) {
    node = Identity{"agent", native_child ? *native_child : *native_agent};
    quality = "native";
  } else if (agent_name && (turn || tool_use)) {
    std::string key = "name:";
    key += *agent_name;
    key += '\0';
    key += "turn:";
    key += turn.value_or("");
    key += '\0';
    key += "tool:";
    key += tool_use.value_or("");
    node_id = stable_topology_id(NODE_PREFIX, tree_id, "name_fallback", key);
    quality = "name_fallback";
  }

  // The views above point into the document's text; adding keys leaves them in place.
  normalized.set(arena, "agent_tree_id", arena.string(tree_id));
  if (quality.empty()) {
    normalized.set(arena, "agent_relation", Json::view("unknown"));
    return;
  }
  if (node) {
    if (node->kind == root->kind && node->value == root->value) {
      node_id = root_node_id;
    } else if (node->kind == "agent" && native_root && node->value == *native_root && !parent_session) {
      node_id = root_node_id;
    } else {
      node_id = stable_topology_id(NODE_PREFIX, tree_id, node->kind, node->value);
    }
  }
  normalized.set(arena, "agent_identity_quality", Json::view(quality));

  std::optional<std::string> parent_id;
  std::string_view relation;
  if (parent_session) {
    parent_id = root->kind == "session" && root->value == *parent_session
                    ? root_node_id
                    : stable_topology_id(NODE_PREFIX, tree_id, "session", *parent_session);
    relation = "explicit";
  } else if (native_parent) {
    parent_id = native_root && *native_root == *native_parent
                    ? root_node_id
                    : stable_topology_id(NODE_PREFIX, tree_id, "agent", *native_parent);
    relation = "explicit";
  } else if (child && (agent_source == "claude" || agent_source == "claude-code")) {
    parent_id = root_node_id;
    relation = "provider_root";
  } else if (child) {
    relation = "unknown";
  } else {
    relation = node_id == root_node_id ? "root" : "unknown";
  }
  // A node is never its own parent: that happens when the node fell back to the root node and
  // the parent names the root too (or a child is the root), and the edge would be a loop.
  if (parent_id && *parent_id == node_id) {
    parent_id.reset();
    relation = "unknown";
  }
  normalized.set(arena, "agent_node_id", arena.string(node_id));
  if (parent_id) normalized.set(arena, "parent_agent_node_id", arena.string(*parent_id));
  normalized.set(arena, "agent_relation", Json::view(relation));
}

}  // namespace vesk_tui_core::agent_hooks
