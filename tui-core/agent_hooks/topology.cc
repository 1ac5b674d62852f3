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

// The extracted fields topology reads; views into the document's text.
struct TopologyFields {
  std::optional<std::string_view> root_session, session, native_root, parent_session, transcript, terminal,
      native_agent, native_child, native_parent, agent_name, turn, tool_use;
};

TopologyFields read_fields(const Json& normalized, std::optional<std::string_view> terminal_id) {
  TopologyFields f;
  f.root_session = field(normalized, "root_agent_session_id");
  f.session = field(normalized, "agent_session_id");
  f.native_root = field(normalized, "native_root_agent_id");
  f.parent_session = field(normalized, "parent_agent_session_id");
  f.transcript = field(normalized, "transcript_path");
  f.terminal = terminal_id;
  f.native_agent = field(normalized, "native_agent_id");
  f.native_child = field(normalized, "native_child_agent_id");
  f.native_parent = field(normalized, "native_parent_agent_id");
  f.agent_name = field(normalized, "agent_name");
  f.turn = field(normalized, "turn_id");
  f.tool_use = field(normalized, "tool_use_id");
  return f;
}

// An identity rule: the field that names it, its kind, and (for nodes) the quality it gives.
struct IdentityRule {
  std::optional<std::string_view> TopologyFields::*field;
  std::string_view kind;
  std::string_view quality;
};

// The root is the first of these present.
constexpr IdentityRule ROOT_RULES[] = {
    {&TopologyFields::root_session, "session", {}}, {&TopologyFields::session, "session", {}},
    {&TopologyFields::native_root, "agent", {}},    {&TopologyFields::parent_session, "session", {}},
    {&TopologyFields::transcript, "transcript", {}}, {&TopologyFields::terminal, "terminal", {}},
};

// A node that is not a child is the first of these present, else the root node.
constexpr IdentityRule NODE_RULES[] = {
    {&TopologyFields::session, "session", "session"},
    {&TopologyFields::native_agent, "agent", "native"},
    {&TopologyFields::native_root, "agent", "native_root"},
};

std::optional<Identity> choose_root(const TopologyFields& f) {
  for (const IdentityRule& rule : ROOT_RULES)
    if (const auto& value = f.*rule.field) return Identity{rule.kind, *value};
  return std::nullopt;
}

struct Tree {
  Identity root;
  std::string id;
  std::string root_node_id;
};

// The node id and its quality; no quality when the node cannot be told.
struct Node {
  std::string id;
  std::string_view quality;
};

std::string name_fallback_key(const TopologyFields& f) {
  std::string key = "name:";
  key += *f.agent_name;
  key += '\0';
  key += "turn:";
  key += f.turn.value_or("");
  key += '\0';
  key += "tool:";
  key += f.tool_use.value_or("");
  return key;
}

// The node an identity names: the root node when it is the root (or the native root of a tree
// no parent session places), else its own id.
std::string node_id_of(const TopologyFields& f, const Tree& tree, Identity node) {
  if (node.kind == tree.root.kind && node.value == tree.root.value) return tree.root_node_id;
  if (node.kind == "agent" && f.native_root && node.value == *f.native_root && !f.parent_session)
    return tree.root_node_id;
  return stable_topology_id(NODE_PREFIX, tree.id, node.kind, node.value);
}

Node choose_node(const TopologyFields& f, const Tree& tree, bool child) {
  if (!child) {
    for (const IdentityRule& rule : NODE_RULES)
      if (const auto& value = f.*rule.field) return {node_id_of(f, tree, {rule.kind, *value}), rule.quality};
    return {tree.root_node_id, "session_root"};
  }
  if (f.native_child || f.native_agent)
    return {node_id_of(f, tree, {"agent", f.native_child ? *f.native_child : *f.native_agent}), "native"};
  if (f.agent_name && (f.turn || f.tool_use))
    return {stable_topology_id(NODE_PREFIX, tree.id, "name_fallback", name_fallback_key(f)), "name_fallback"};
  return {};
}

struct Parent {
  std::optional<std::string> id;
  std::string_view relation;
};

Parent choose_parent(const TopologyFields& f, const Tree& tree, std::string_view agent_source, bool child,
                     const std::string& node_id) {
  Parent parent;
  if (f.parent_session) {
    parent = {tree.root.kind == "session" && tree.root.value == *f.parent_session
                  ? tree.root_node_id
                  : stable_topology_id(NODE_PREFIX, tree.id, "session", *f.parent_session),
              "explicit"};
  } else if (f.native_parent) {
    parent = {f.native_root && *f.native_root == *f.native_parent
                  ? tree.root_node_id
                  : stable_topology_id(NODE_PREFIX, tree.id, "agent", *f.native_parent),
              "explicit"};
  } else if (child && (agent_source == "claude" || agent_source == "claude-code")) {
    parent = {tree.root_node_id, "provider_root"};
  } else {
    parent.relation = !child && node_id == tree.root_node_id ? "root" : "unknown";
  }
  // A node is never its own parent: that happens when the node fell back to the root node and
  // the parent names the root too (or a child is the root), and the edge would be a loop.
  if (parent.id && *parent.id == node_id) parent = {std::nullopt, "unknown"};
  return parent;
}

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
  const TopologyFields fields = read_fields(normalized, terminal_id);
  const auto root = choose_root(fields);
  if (!root) return;
  Tree tree{*root, stable_topology_id(TREE_PREFIX, agent_source, root->kind, root->value), {}};
  tree.root_node_id = stable_topology_id(NODE_PREFIX, tree.id, root->kind, root->value);
  const bool child = is_child_event(folded_event);
  const Node node = choose_node(fields, tree, child);

  // The fields' views point into the document's text; adding keys leaves them in place.
  normalized.set(arena, "agent_tree_id", arena.string(tree.id));
  if (node.quality.empty()) {
    normalized.set(arena, "agent_relation", Json::literal("unknown"));
    return;
  }
  normalized.set(arena, "agent_identity_quality", Json::borrow(node.quality));
  const Parent parent = choose_parent(fields, tree, agent_source, child, node.id);
  normalized.set(arena, "agent_node_id", arena.string(node.id));
  if (parent.id) normalized.set(arena, "parent_agent_node_id", arena.string(*parent.id));
  normalized.set(arena, "agent_relation", Json::borrow(parent.relation));
}

}  // namespace vesk_tui_core::agent_hooks
