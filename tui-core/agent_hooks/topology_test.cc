/*
 * Pins the topology identifiers and the entries derived from them to literal values. The first
 * tests call the hash helper directly, for its exact output and for inputs that must not collide.
 * The table test then parses a normalized map, lets the topology code add entries to it in place,
 * and compares the whole map as compact text. A missing, extra or altered entry therefore fails a
 * row. Any change to the hashed bytes, to the order in which identities are tried or to the parent
 * rules shows up here as different identifiers or relations.
 */
#include "tui-core/agent_hooks/topology.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/json_literal.h"
#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"

namespace vesk_tui_core::agent_hooks {
namespace {

// The hash input for the tree is three eight-byte lengths followed by their texts: 24 bytes of
// lengths plus 11, 7 and 3 bytes of text, 45 in all. The result has 42 characters: the nine of the
// prefix, an underscore and 32 hex digits.
TEST(StableTopologyId, ReproducesTheWorkedExample) {
  const std::string tree = stable_topology_id("agenttree", "claude-code", "session", "abc");
  EXPECT_EQ(tree, "agenttree_4b08c1afb167544ab76ca333a39aea1d");
  // The tree id is itself the first hashed part of a node id, so a node belongs to one tree. The
  // same session under another agent source gets a different node: in the table below, session
  // "s1" gives one id for "claude-code" and another for "claude".
  EXPECT_EQ(stable_topology_id("agentnode", tree, "session", "abc"), "agentnode_d105183534c702c541dc421f6ff84971");
}

// The first pair hashes the lengths 2, 1, 0 against 1, 2, 0, so the inputs differ even though the
// joined texts are equal.
TEST(StableTopologyId, LengthPrefixesKeepTriplesApart) {
  // Plain concatenation would give "abc" for all three.
  EXPECT_NE(stable_topology_id("agenttree", "ab", "c", ""), stable_topology_id("agenttree", "a", "bc", ""));
  // Empty parts still add their eight zero bytes. Both inputs are 27 bytes long and differ in
  // where the non-zero length and its text stand, which keeps a value in the first part distinct
  // from the same value in the last.
  EXPECT_NE(stable_topology_id("agenttree", "abc", "", ""), stable_topology_id("agenttree", "", "", "abc"));
  // The prefix is not hashed, so these two ids have the same 32 digits and differ in the prefix
  // alone.
  EXPECT_NE(stable_topology_id("agenttree", "a", "b", "c"), stable_topology_id("agentnode", "a", "b", "c"));
}

// Passed on as it stands, since the code under test expects a terminal id that was already
// checked. It is hashed as the value of a "terminal" root, so editing it changes the expected
// identifiers of both rows that use it. Those rows share one tree id and one node id, because a
// turn id plays no part in choosing the root.
constexpr std::string_view TERMINAL = "term_0123456789abcdef0123456789abcdef";

// Expected maps are literal; the identifiers were computed outside this code base (Python
// hashlib over the length-prefixed texts) and anchored by the worked example in the first row.
TEST(AssignAgentTopology, GivesTheOutcomeOfEachCallbackShape) {
  // Rows with the same agent and root share a tree id, which allows checks between rows. With root
  // session "r1" and parent session "r1", the parent of "s1" is the tree's root node, the same id
  // that another row gives to an agent equal to its native root. When "s1" is dropped from that
  // case, the node falls back to the root node too; parent and node would then be equal, so no
  // parent is written and the relation becomes "unknown".
  static const struct {
    // Used twice: as the first hashed part of the tree id, and to decide the parent of a child
    // event that names none. "claude" and "claude-code" then give the root node with
    // "provider_root", while "codebuddy" and "codex" give "unknown" and no parent.
    std::string_view agent;
    // The last choice for the root, after the session, native root, parent session and transcript
    // fields. Without it and without those fields the map comes back unchanged, even if it holds
    // agent ids.
    std::optional<std::string_view> terminal;
    // Already folded to lowercase letters and digits. "subagentstart", "subagentstop" and
    // "childfailed" are child events, which take their node from the child or agent id; for "stop"
    // the session comes first. That is why the same "claude" map yields a "native" node in one row
    // and a "session" node in the next.
    std::string_view folded_event;
    // The map before the call. A child with a name but no ids needs a turn id or a tool use id as
    // well. With the name alone no node can be told, and the call stops after writing the tree id
    // and the relation "unknown".
    std::string_view normalized;
    // The map after the call, input entries included, with members in byte order of the key. When
    // the session is itself the root but a parent session is given, the relation is "explicit" and
    // not "root", because the parent rules look at the parent session first.
    std::string_view expected;
    std::string_view note;
  } cases[] = {
      {"claude-code", std::nullopt, "stop", R"({"agent_session_id":"abc"})",
       R"({"agent_identity_quality":"session","agent_node_id":"agentnode_d105183534c702c541dc421f6ff84971","agent_relation":"root","agent_session_id":"abc","agent_tree_id":"agenttree_4b08c1afb167544ab76ca333a39aea1d"})",
       "only a session: the worked example"},
      {"claude-code", std::nullopt, "stop", R"({"agent_session_id":"ABC"})",
       R"({"agent_identity_quality":"session","agent_node_id":"agentnode_58f7c269d2bb674e621ab829839130cc","agent_relation":"root","agent_session_id":"ABC","agent_tree_id":"agenttree_b7a66be14685514ef61a968c1acf39a2"})",
       "identifiers are not folded"},
      {"claude-code", std::nullopt, "stop", R"({"agent_session_id":"s1","root_agent_session_id":"r1"})",
       R"({"agent_identity_quality":"session","agent_node_id":"agentnode_610ec90226a10c2b6e36179e6e6e26ef","agent_relation":"unknown","agent_session_id":"s1","agent_tree_id":"agenttree_0bd0d618f100e1683c17aa193842a968","root_agent_session_id":"r1"})",
       "root session and a different session"},
      {"claude-code", TERMINAL, "stop", R"({})",
       R"({"agent_identity_quality":"session_root","agent_node_id":"agentnode_adb833700d14669b8c68be20cc6740c8","agent_relation":"root","agent_tree_id":"agenttree_2aaf7c43f2914e62a1c0e653fa31f9e0"})",
       "only a terminal id"},
      {"claude-code", std::nullopt, "stop", R"({"transcript_path":"/t.jsonl"})",
       R"({"agent_identity_quality":"session_root","agent_node_id":"agentnode_0463d015764bc7967f604fa9ac6c6cf3","agent_relation":"root","agent_tree_id":"agenttree_f72b369544f9cd2197b6e5c268d233ce","transcript_path":"/t.jsonl"})",
       "only a transcript"},
      {"claude-code", std::nullopt, "stop", R"({"native_agent_id":"a1","native_child_agent_id":"c1"})",
       R"({"native_agent_id":"a1","native_child_agent_id":"c1"})",
       "no root identity: nothing"},
      {"claude-code", std::nullopt, "subagentstart", R"({"agent_session_id":"s1","native_agent_id":"a1","native_child_agent_id":"c1"})",
       R"({"agent_identity_quality":"native","agent_node_id":"agentnode_c75cee34b5a362dd67a01226720c54c6","agent_relation":"provider_root","agent_session_id":"s1","agent_tree_id":"agenttree_8d4c2b141b6ee310f1f193de8c8e4562","native_agent_id":"a1","native_child_agent_id":"c1","parent_agent_node_id":"agentnode_b59e160a7d1189d33cea735b4373a3ae"})",
       "child of claude-code: child id wins, provider root"},
      {"codebuddy", std::nullopt, "subagentstart", R"({"agent_session_id":"s1","native_child_agent_id":"c1"})",
       R"({"agent_identity_quality":"native","agent_node_id":"agentnode_de9dfda0f0b011312f4f5f9f907c7e98","agent_relation":"unknown","agent_session_id":"s1","agent_tree_id":"agenttree_7212fc2b194e9edb48bbc705a2474582","native_child_agent_id":"c1"})",
       "child of another agent: unknown"},
      {"claude", std::nullopt, "subagentstop", R"({"agent_session_id":"s1","native_agent_id":"a1"})",
       R"({"agent_identity_quality":"native","agent_node_id":"agentnode_5bd824bf246dce43e15ca1ae2805e39b","agent_relation":"provider_root","agent_session_id":"s1","agent_tree_id":"agenttree_18bec014471b084ed0276286e5b032be","native_agent_id":"a1","parent_agent_node_id":"agentnode_399a795821af0b6175a7aa791237aecd"})",
       "child event identified by the agent id"},
      {"claude", std::nullopt, "stop", R"({"agent_session_id":"s1","native_agent_id":"a1"})",
       R"({"agent_identity_quality":"session","agent_node_id":"agentnode_399a795821af0b6175a7aa791237aecd","agent_relation":"root","agent_session_id":"s1","agent_tree_id":"agenttree_18bec014471b084ed0276286e5b032be","native_agent_id":"a1"})",
       "the same as an ordinary event"},
      {"claude-code", std::nullopt, "subagentstart", R"({"agent_name":"explorer","agent_session_id":"s1","tool_use_id":"tu1"})",
       R"({"agent_identity_quality":"name_fallback","agent_name":"explorer","agent_node_id":"agentnode_7b6911fb35fc04391067e389bc216d5e","agent_relation":"provider_root","agent_session_id":"s1","agent_tree_id":"agenttree_8d4c2b141b6ee310f1f193de8c8e4562","parent_agent_node_id":"agentnode_b59e160a7d1189d33cea735b4373a3ae","tool_use_id":"tu1"})",
       "name fallback with a tool use id"},
      {"codex", std::nullopt, "childfailed", R"({"agent_name":"explorer","agent_session_id":"s1","turn_id":"t1"})",
       R"({"agent_identity_quality":"name_fallback","agent_name":"explorer","agent_node_id":"agentnode_5f05c5a7819bd5fab5166ec32fa6a064","agent_relation":"unknown","agent_session_id":"s1","agent_tree_id":"agenttree_d43fc657a758f08b2b684654bb0b01ad","turn_id":"t1"})",
       "name fallback with a turn id"},
      {"claude-code", std::nullopt, "subagentstart", R"({"agent_name":"explorer","agent_session_id":"s1"})",
       R"({"agent_name":"explorer","agent_relation":"unknown","agent_session_id":"s1","agent_tree_id":"agenttree_8d4c2b141b6ee310f1f193de8c8e4562"})",
       "child with only a name: unknown, no node"},
      {"claude-code", std::nullopt, "stop", R"({"agent_session_id":"s1","parent_agent_session_id":"p1"})",
       R"({"agent_identity_quality":"session","agent_node_id":"agentnode_b59e160a7d1189d33cea735b4373a3ae","agent_relation":"explicit","agent_session_id":"s1","agent_tree_id":"agenttree_8d4c2b141b6ee310f1f193de8c8e4562","parent_agent_node_id":"agentnode_2aa6f182207a39b56518e53937248701","parent_agent_session_id":"p1"})",
       "explicit parent session"},
      {"claude-code", std::nullopt, "stop", R"({"agent_session_id":"s1","parent_agent_session_id":"r1","root_agent_session_id":"r1"})",
       R"({"agent_identity_quality":"session","agent_node_id":"agentnode_610ec90226a10c2b6e36179e6e6e26ef","agent_relation":"explicit","agent_session_id":"s1","agent_tree_id":"agenttree_0bd0d618f100e1683c17aa193842a968","parent_agent_node_id":"agentnode_4386a78577ac0254199f4860e48dd58d","parent_agent_session_id":"r1","root_agent_session_id":"r1"})",
       "parent session is the root session"},
      {"claude-code", std::nullopt, "stop", R"({"native_agent_id":"a2","native_parent_agent_id":"ra","native_root_agent_id":"ra"})",
       R"({"agent_identity_quality":"native","agent_node_id":"agentnode_480dbbd2fb3df0bc62f6bb5526f8fecc","agent_relation":"explicit","agent_tree_id":"agenttree_becf59bd5c3e989a0ccdfe8fbce3c093","native_agent_id":"a2","native_parent_agent_id":"ra","native_root_agent_id":"ra","parent_agent_node_id":"agentnode_016565a34a725e41e9d64f72648a6558"})",
       "native parent is the native root"},
      {"claude-code", std::nullopt, "stop", R"({"native_agent_id":"a2","native_parent_agent_id":"pa","native_root_agent_id":"ra"})",
       R"({"agent_identity_quality":"native","agent_node_id":"agentnode_480dbbd2fb3df0bc62f6bb5526f8fecc","agent_relation":"explicit","agent_tree_id":"agenttree_becf59bd5c3e989a0ccdfe8fbce3c093","native_agent_id":"a2","native_parent_agent_id":"pa","native_root_agent_id":"ra","parent_agent_node_id":"agentnode_06b69be709fda02d7c4e06e0f02d5933"})",
       "another native parent"},
      {"claude-code", std::nullopt, "stop", R"({"native_agent_id":"ra","native_root_agent_id":"ra","root_agent_session_id":"r1"})",
       R"({"agent_identity_quality":"native","agent_node_id":"agentnode_4386a78577ac0254199f4860e48dd58d","agent_relation":"root","agent_tree_id":"agenttree_0bd0d618f100e1683c17aa193842a968","native_agent_id":"ra","native_root_agent_id":"ra","root_agent_session_id":"r1"})",
       "agent equal to the native root is the root node"},
      {"claude-code", std::nullopt, "stop", R"({"native_agent_id":"ra","native_root_agent_id":"ra","parent_agent_session_id":"p1","root_agent_session_id":"r1"})",
       R"({"agent_identity_quality":"native","agent_node_id":"agentnode_1dba84868d316cd5b98608a46d5180ac","agent_relation":"explicit","agent_tree_id":"agenttree_0bd0d618f100e1683c17aa193842a968","native_agent_id":"ra","native_root_agent_id":"ra","parent_agent_node_id":"agentnode_277280e229a17e8bb1b07cc3c76fdb14","parent_agent_session_id":"p1","root_agent_session_id":"r1"})",
       "unless a parent session is present"},
      {"claude-code", std::nullopt, "stop", R"({"native_root_agent_id":"ra"})",
       R"({"agent_identity_quality":"native_root","agent_node_id":"agentnode_016565a34a725e41e9d64f72648a6558","agent_relation":"root","agent_tree_id":"agenttree_becf59bd5c3e989a0ccdfe8fbce3c093","native_root_agent_id":"ra"})",
       "only a native root"},
      {"claude-code", std::nullopt, "stop", R"({"parent_agent_session_id":"p1"})",
       R"({"agent_identity_quality":"session_root","agent_node_id":"agentnode_ad7134e3f39808f4372e133eb2925ce8","agent_relation":"unknown","agent_tree_id":"agenttree_8c11da8d5922eba77366546010969e8f","parent_agent_session_id":"p1"})",
       "only a parent session anchors the tree"},
      {"claude-code", TERMINAL, "stop", R"({"turn_id":"t1"})",
       R"({"agent_identity_quality":"session_root","agent_node_id":"agentnode_adb833700d14669b8c68be20cc6740c8","agent_relation":"root","agent_tree_id":"agenttree_2aaf7c43f2914e62a1c0e653fa31f9e0","turn_id":"t1"})",
       "the terminal only when nothing else anchors"},
      {"claude-code", std::nullopt, "stop", R"({"parent_agent_session_id":"r1","root_agent_session_id":"r1"})",
       R"({"agent_identity_quality":"session_root","agent_node_id":"agentnode_4386a78577ac0254199f4860e48dd58d","agent_relation":"unknown","agent_tree_id":"agenttree_0bd0d618f100e1683c17aa193842a968","parent_agent_session_id":"r1","root_agent_session_id":"r1"})",
       "no node of its own: the parent would be the node itself"},
      {"claude-code", std::nullopt, "subagentstart", R"({"native_child_agent_id":"ra","native_root_agent_id":"ra"})",
       R"({"agent_identity_quality":"native","agent_node_id":"agentnode_016565a34a725e41e9d64f72648a6558","agent_relation":"unknown","agent_tree_id":"agenttree_becf59bd5c3e989a0ccdfe8fbce3c093","native_child_agent_id":"ra","native_root_agent_id":"ra"})",
       "a child that is the root: no provider parent"},
  };
  for (const auto& c : cases) {
    // A fresh document for each row, since the call adds its entries to the map it is given.
    JsonDocument normalized = vesk_test::json(c.normalized);
    // Map and arena must come from the same document: the new id strings are stored in the arena
    // and the map's new members refer to them, so both have to live equally long.
    assign_agent_topology(c.agent, c.terminal, c.folded_event, normalized.root(), normalized.arena());
    EXPECT_EQ(to_compact(normalized.root()), c.expected) << c.note;
  }
}

}  // namespace
}  // namespace vesk_tui_core::agent_hooks
