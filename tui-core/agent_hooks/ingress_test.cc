#include "tui-core/agent_hooks/ingress.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fixture_manifest.h"
#include "tests/support/json_literal.h"
#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/match.h"
#include "tui-core/resource/resource_error.h"

namespace vesk_tui_core::agent_hooks {
namespace {

using workspace_registry::journal_extensions::to_json;

constexpr std::string_view TERMINAL = "term_0123456789abcdef0123456789abcdef";
constexpr std::string_view AGENT_SOURCE_MESSAGE =
    "agent source must contain 1 to 64 lowercase ASCII letters, digits, hyphens, or underscores";
constexpr std::string_view NATIVE_EVENT_MESSAGE = "native agent event must contain 1 to 128 non-control UTF-8 bytes";

// The record's compact JSON text, or the error chain prefixed with "error: ".
std::string outcome(std::string_view agent, std::string_view event, std::optional<std::string_view> terminal,
                    JsonDocument payload) {
  auto record = agent_hook_journal_ingress(agent, event, terminal, std::move(payload));
  if (!record) return std::string("error: ").append(record.error().chain());
  return to_compact(to_json(std::move(*record)).root());
}

TEST(AgentHookJournalIngress, ReproducesTheWorkedExample) {
  EXPECT_EQ(outcome("claude-code", "Stop", std::nullopt, vesk_test::json(R"({"session_id":"abc","cwd":"/w","message":"done"})")),
            R"({"kind":"agent.turn.completed","manifest_version":1,"payload":{"adapter":{"id":"claude-code","version":1},)"
            R"("format":"vesk.agent-hook.v1","native":{"cwd":"/w","message":"[redacted]","session_id":"abc"},)"
            R"("native_event":"Stop","normalized":{"agent_identity_quality":"session",)"
            R"("agent_node_id":"agentnode_d105183534c702c541dc421f6ff84971","agent_relation":"root",)"
            R"("agent_session_id":"abc","agent_tree_id":"agenttree_4b08c1afb167544ab76ca333a39aea1d","cwd":"/w",)"
            R"("message":"[redacted]"}},"producer_id":"vesk_agent","schema_version":1,"sensitivity":"sensitive",)"
            R"("subjects":[{"id":"agenttree_4b08c1afb167544ab76ca333a39aea1d","kind":"agent_tree"},)"
            R"({"id":"agentnode_d105183534c702c541dc421f6ff84971","kind":"agent_node"}]})");
}

TEST(AgentHookJournalIngress, ChecksNamesAndTerminalInOrder) {
  const std::string max_source(64, 'a');
  const std::string long_source(65, 'a');
  const std::string max_event(128, 'e');
  const std::string spaced_event = std::string(125, 'e') + "    ";
  const std::string spaced_terminal = std::string(" ").append(TERMINAL);
  std::string euros;
  for (int i = 0; i < 43; ++i) euros += "\xE2\x82\xAC";
  static const std::string ok = "ok";
  const struct {
    std::string agent;
    std::string event;
    std::optional<std::string> terminal;
    std::string expected;  // "ok", or the error chain
    std::string note;
  } cases[] = {
      {"claude-code", "Stop", std::nullopt, ok, "plain"},
      {"a", "Stop", std::nullopt, ok, "one letter"},
      {"x_y-9", "Stop", std::nullopt, ok, "underscore, hyphen, digit"},
      {max_source, "Stop", std::nullopt, ok, "64 bytes"},
      {"", "Stop", std::nullopt, std::string(AGENT_SOURCE_MESSAGE), "empty source"},
      {long_source, "Stop", std::nullopt, std::string(AGENT_SOURCE_MESSAGE), "65 bytes"},
      {"Claude", "Stop", std::nullopt, std::string(AGENT_SOURCE_MESSAGE), "upper case"},
      {"claude code", "Stop", std::nullopt, std::string(AGENT_SOURCE_MESSAGE), "space"},
      {"claude.code", "Stop", std::nullopt, std::string(AGENT_SOURCE_MESSAGE), "dot"},
      {"cl\xC3\xA4ude", "Stop", std::nullopt, std::string(AGENT_SOURCE_MESSAGE), "non-ASCII letter"},
      {"Claude", "", "TERM", std::string(AGENT_SOURCE_MESSAGE), "the source is checked first"},
      {"c", max_event, std::nullopt, ok, "128-byte event"},
      {"c", spaced_event, std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "129 bytes, the excess spaces"},
      {"c", euros, std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "43 three-byte characters"},
      {"c", " Stop ", std::nullopt, ok, "surrounding spaces"},
      {"c", "user-prompt-submit", std::nullopt, ok, "hyphens"},
      {"c", "--", std::nullopt, ok, "punctuation that folds to nothing"},
      {"c", "", std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "empty"},
      {"c", "   ", std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "spaces"},
      {"c", "\xC2\xA0", std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "a lone no-break space"},
      {"c", "\xE3\x80\x80Stop", std::nullopt, ok, "ideographic space trimmed for the test only"},
      {"c", "Stop\t", std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "trailing tab"},
      {"c", "Stop\n", std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "trailing line feed"},
      {"c", "St\nop", std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "inner line feed"},
      {"c", std::string("St\0op", 5), std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "NUL"},
      {"c", "Stop\x7F", std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "DEL"},
      {"c", "Stop\xC2\x85", std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "U+0085, a C1 control"},
      {"c", "Stop\xC2\x9F", std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "U+009F, the last C1 control"},
      {"c", "Stop\xC2\xA0x", std::nullopt, ok, "U+00A0 is no control"},
      {"c", "Stop\xFF", std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "ill-formed UTF-8"},
      {"c", "Stop\xC2", std::nullopt, std::string(NATIVE_EVENT_MESSAGE), "truncated UTF-8"},
      {"c", "", "TERM", std::string(NATIVE_EVENT_MESSAGE), "the event is checked before the terminal"},
      {"c", "Stop", std::string(TERMINAL), ok, "a valid terminal id"},
      {"c", "Stop", "term_0123456789ABCDEF0123456789abcdef",
       R"(invalid TerminalPublicId "term_0123456789ABCDEF0123456789abcdef")", "upper-case digits"},
      {"c", "Stop", spaced_terminal, R"(invalid TerminalPublicId " term_0123456789abcdef0123456789abcdef")",
       "leading space, not trimmed"},
      {"c", "Stop", std::string(TERMINAL) + "\n",
       R"(invalid TerminalPublicId "term_0123456789abcdef0123456789abcdef\n")", "trailing line feed"},
      {"c", "Stop", "", R"(invalid TerminalPublicId "")", "empty terminal id"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> terminal;
    if (c.terminal) terminal = *c.terminal;
    auto record = agent_hook_journal_ingress(c.agent, c.event, terminal, vesk_test::json(R"({"session_id":"s"})"));
    EXPECT_EQ(record ? ok : record.error().chain(), c.expected) << c.note;
    if (!record && c.expected.starts_with("invalid TerminalPublicId")) {
      ASSERT_NE(resource::resource_error_of(record.error()), nullptr) << c.note;
      EXPECT_EQ(resource::resource_error_of(record.error())->code(), "selector.invalid") << c.note;
    }
  }
}

TEST(AgentHookJournalIngress, BuildsTheRecordForEveryPayloadShape) {
  static const struct {
    std::string_view agent;
    std::string_view event;
    std::optional<std::string_view> terminal;
    std::string_view payload;
    std::string_view expected;
    std::string_view note;
  } cases[] = {
      {"claude-code", "Input", TERMINAL, R"({"session_id":"s1","text":"my password is hunter2"})",
       R"({"kind":"agent.state.changed","manifest_version":1,"payload":{"adapter":{"id":"claude-code","version":1},)"
       R"("format":"vesk.agent-hook.v1","native":{"reason":"raw_input","redacted":true},"native_event":"Input",)"
       R"("normalized":{"agent_identity_quality":"session_root","agent_node_id":"agentnode_adb833700d14669b8c68be20cc6740c8",)"
       R"("agent_relation":"root","agent_tree_id":"agenttree_2aaf7c43f2914e62a1c0e653fa31f9e0"}},"producer_id":"vesk_agent",)"
       R"("schema_version":1,"sensitivity":"sensitive","subjects":[{"id":"term_0123456789abcdef0123456789abcdef","kind":"terminal"},)"
       R"({"id":"agenttree_2aaf7c43f2914e62a1c0e653fa31f9e0","kind":"agent_tree"},)"
       R"({"id":"agentnode_adb833700d14669b8c68be20cc6740c8","kind":"agent_node"}]})",
       "raw input: the payload is replaced whole, the terminal anchors the tree"},
      {"codex", "in_put", std::nullopt, R"(["x"])",
       R"({"kind":"agent.state.changed","manifest_version":1,"payload":{"adapter":{"id":"codex","version":1},)"
       R"("format":"vesk.agent-hook.v1","native":{"reason":"raw_input","redacted":true},"native_event":"in_put",)"
       R"("normalized":{}},"producer_id":"vesk_agent","schema_version":1,"sensitivity":"sensitive","subjects":[]})",
       "raw input without a terminal: no subjects"},
      {"codex", "user_input", std::nullopt, R"({"data":"x","encoding":"utf8"})",
       R"({"kind":"agent.state.changed","manifest_version":1,"payload":{"adapter":{"id":"codex","version":1},)"
       R"("format":"vesk.agent-hook.v1","native":{"data":"[redacted]","encoding":"[redacted]"},"native_event":"user_input",)"
       R"("normalized":{}},"producer_id":"vesk_agent","schema_version":1,"sensitivity":"sensitive","subjects":[]})",
       "only a folded input is raw input"},
      {"gemini", " Stop ", std::nullopt, R"(["free text",3,{"cwd":"/w"}])",
       R"({"kind":"agent.turn.completed","manifest_version":1,"payload":{"adapter":{"id":"gemini","version":1},)"
       R"("format":"vesk.agent-hook.v1","native":["[redacted]",3,{"cwd":"/w"}],"native_event":" Stop ",)"
       R"("normalized":{}},"producer_id":"vesk_agent","schema_version":1,"sensitivity":"sensitive","subjects":[]})",
       "an array payload; the event kept as received"},
      {"gemini", "user-prompt-submit", std::nullopt, R"("just text")",
       R"({"kind":"agent.turn.started","manifest_version":1,"payload":{"adapter":{"id":"gemini","version":1},)"
       R"("format":"vesk.agent-hook.v1","native":"[redacted]","native_event":"user-prompt-submit",)"
       R"("normalized":{}},"producer_id":"vesk_agent","schema_version":1,"sensitivity":"sensitive","subjects":[]})",
       "a string payload"},
      {"gemini", "Notification", std::nullopt, "null",
       R"({"kind":"agent.state.changed","manifest_version":1,"payload":{"adapter":{"id":"gemini","version":1},)"
       R"("format":"vesk.agent-hook.v1","native":null,"native_event":"Notification",)"
       R"("normalized":{}},"producer_id":"vesk_agent","schema_version":1,"sensitivity":"sensitive","subjects":[]})",
       "a null payload"},
      {"claude-code", "SubagentStart", TERMINAL, R"({"session_id":"s1","agent_id":"a1","prompt":{"text":"x"}})",
       R"({"kind":"agent.child.spawned","manifest_version":1,"payload":{"adapter":{"id":"claude-code","version":1},)"
       R"("format":"vesk.agent-hook.v1","native":{"agent_id":"a1","prompt":"[redacted]","session_id":"s1"},)"
       R"("native_event":"SubagentStart","normalized":{"agent_identity_quality":"native",)"
       R"("agent_node_id":"agentnode_d3c83e385226cd269eab8e0641440f1c","agent_relation":"provider_root",)"
       R"("agent_session_id":"s1","agent_tree_id":"agenttree_8d4c2b141b6ee310f1f193de8c8e4562","native_agent_id":"a1",)"
       R"("parent_agent_node_id":"agentnode_b59e160a7d1189d33cea735b4373a3ae"}},"producer_id":"vesk_agent",)"
       R"("schema_version":1,"sensitivity":"sensitive","subjects":[{"id":"term_0123456789abcdef0123456789abcdef","kind":"terminal"},)"
       R"({"id":"agenttree_8d4c2b141b6ee310f1f193de8c8e4562","kind":"agent_tree"},)"
       R"({"id":"agentnode_d3c83e385226cd269eab8e0641440f1c","kind":"agent_node"},)"
       R"({"id":"agentnode_b59e160a7d1189d33cea735b4373a3ae","kind":"agent_parent"}]})",
       "all four subjects, in order"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.agent, c.event, c.terminal, vesk_test::json(c.payload)), c.expected) << c.note;
  }
}

// Secrets planted in the fixtures; each must occur in some fixture and in no record.
constexpr std::string_view PLANTED_SECRETS[] = {
    "sk_test_EXAMPLE51NotARealKeyEXAMPLE000000",
    "sk-proj-EXAMPLE0000notARealKey1111EXAMPLE2222notReal3333",
    "sk-ant-api03-EXAMPLEKEYEXAMPLEKEYEXAMPLEKEYEXAMPLEKEY-notreal0000AA",
    "ghp_EXAMPLEexampleEXAMPLEexample0000000",
    "AKIAIOSFODNN7EXAMPLE",
    "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
    "pk.EXAMPLE.notarealtoken0000",
};

// Free text (prompts, command lines, messages): strings holding a space. No identifier,
// path or name in the fixtures holds one, so none of these may reach a record.
void collect_free_text(const Json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    const std::string_view text = value.str();
    if (text.find(' ') != std::string_view::npos && text.size() >= 8) {
      const std::string quoted = to_compact(value);
      out.push_back(quoted.substr(1, quoted.size() - 2));
    }
  } else {
    for (const Json& element : value.items()) collect_free_text(element, out);
    for (const JsonMember& member : value.members()) collect_free_text(member.value, out);
  }
}

TEST(AgentHookJournalIngress, EveryFixtureGivesAMatchingRecordWithoutSecrets) {
  static const std::map<std::string, std::string> expected_kinds = {
      {"claude-code/SessionStart.json", "agent.session.started"},
      {"claude-code/SessionStart.resume-agent.json", "agent.session.started"},
      {"claude-code/UserPromptSubmit.json", "agent.turn.started"},
      {"claude-code/PreToolUse.json", "agent.state.changed"},
      {"claude-code/PreToolUse.inside-subagent.json", "agent.state.changed"},
      {"claude-code/PreToolUse.ask-user-question.json", "agent.question.requested"},
      {"claude-code/PreToolUse.agent-tool.json", "agent.state.changed"},
      {"claude-code/PostToolUse.json", "agent.state.changed"},
      {"claude-code/PostToolUse.read-200k.json", "agent.state.changed"},
      {"claude-code/PostToolUse.exit-plan-mode.json", "agent.plan_review.requested"},
      {"claude-code/PostToolUse.agent-tool.json", "agent.state.changed"},
      {"claude-code/PostToolUseFailure.json", "agent.error.reported"},
      {"claude-code/PermissionRequest.json", "agent.approval.requested"},
      {"claude-code/PermissionDenied.json", "agent.state.changed"},
      {"claude-code/Notification.json", "agent.state.changed"},
      {"claude-code/Notification.idle.json", "agent.state.changed"},
      {"claude-code/Stop.json", "agent.turn.completed"},
      {"claude-code/StopFailure.json", "agent.error.reported"},
      {"claude-code/SubagentStart.json", "agent.child.spawned"},
      {"claude-code/SubagentStop.json", "agent.child.completed"},
      {"claude-code/TaskCompleted.json", "agent.turn.completed"},
      {"claude-code/PreCompact.json", "agent.state.changed"},
      {"claude-code/PostCompact.json", "agent.state.changed"},
      {"claude-code/Elicitation.json", "agent.state.changed"},
      {"claude-code/CwdChanged.json", "agent.state.changed"},
      {"claude-code/SessionEnd.json", "agent.session.ended"},
      {"claude-code/Stop.via-cursor.json", "agent.turn.completed"},
      {"claude-code/PreToolUse.via-vscode.json", "agent.state.changed"},
      {"cursor/sessionStart.json", "agent.session.started"},
      {"cursor/sessionEnd.json", "agent.session.ended"},
      {"cursor/preToolUse.json", "agent.state.changed"},
      {"cursor/postToolUse.json", "agent.state.changed"},
      {"cursor/postToolUseFailure.json", "agent.error.reported"},
      {"cursor/subagentStart.json", "agent.child.spawned"},
      {"cursor/subagentStop.json", "agent.child.completed"},
      {"cursor/beforeShellExecution.json", "agent.state.changed"},
      {"cursor/afterShellExecution.json", "agent.state.changed"},
      {"cursor/beforeMCPExecution.json", "agent.state.changed"},
      {"cursor/afterMCPExecution.json", "agent.state.changed"},
      {"cursor/beforeReadFile.json", "agent.state.changed"},
      {"cursor/beforeReadFile.large-1mb.json", "agent.state.changed"},
      {"cursor/beforeReadFile.over-limit.json", "agent.state.changed"},
      {"cursor/afterFileEdit.json", "agent.state.changed"},
      {"cursor/beforeSubmitPrompt.json", "agent.turn.started"},
      {"cursor/preCompact.json", "agent.state.changed"},
      {"cursor/stop.json", "agent.turn.completed"},
      {"cursor/stop.error.json", "agent.turn.completed"},
      {"cursor/afterAgentResponse.json", "agent.turn.completed"},
      {"cursor/afterAgentThought.json", "agent.state.changed"},
      {"cursor/workspaceOpen.json", "agent.state.changed"},
      {"cursor/stop.via-grok.json", "agent.turn.completed"},
      {"opencode/session.created.json", "agent.session.started"},
      {"opencode/session.created.child.json", "agent.session.started"},
      {"opencode/session.updated.json", "agent.state.changed"},
      {"opencode/session.status.json", "agent.state.changed"},
      {"opencode/session.status.retry.json", "agent.state.changed"},
      {"opencode/session.idle.json", "agent.turn.completed"},
      {"opencode/session.idle.event-wrapped.json", "agent.turn.completed"},
      {"opencode/session.error.json", "agent.state.changed"},
      {"opencode/session.compacted.json", "agent.state.changed"},
      {"opencode/session.deleted.json", "agent.session.ended"},
      {"opencode/permission.asked.json", "agent.approval.requested"},
      {"opencode/permission.replied.json", "agent.state.changed"},
      {"opencode/question.asked.json", "agent.question.requested"},
      {"opencode/file.edited.json", "agent.state.changed"},
      {"opencode/todo.updated.json", "agent.state.changed"},
      {"opencode/command.executed.json", "agent.state.changed"},
      {"opencode/message.updated.json", "agent.state.changed"},
      {"opencode/tool.execute.before.json", "agent.state.changed"},
      {"opencode/tool.execute.after.json", "agent.state.changed"},
      {"codex/SessionStart.json", "agent.session.started"},
      {"codex/UserPromptSubmit.json", "agent.turn.started"},
      {"codex/PreToolUse.json", "agent.state.changed"},
      {"codex/PreToolUse.apply-patch.json", "agent.state.changed"},
      {"codex/PermissionRequest.json", "agent.approval.requested"},
      {"codex/PostToolUse.json", "agent.state.changed"},
      {"codex/PostToolUse.mcp.json", "agent.state.changed"},
      {"codex/PreCompact.json", "agent.state.changed"},
      {"codex/PostCompact.json", "agent.state.changed"},
      {"codex/SubagentStart.json", "agent.child.spawned"},
      {"codex/SubagentStop.json", "agent.child.completed"},
      {"codex/Stop.json", "agent.turn.completed"},
      {"codex/StopFailure.json", "agent.error.reported"},
      {"codex/SessionEnd.json", "agent.session.ended"},
      {"gemini/SessionStart.json", "agent.session.started"},
      {"gemini/BeforeAgent.json", "agent.turn.started"},
      {"gemini/BeforeModel.json", "agent.state.changed"},
      {"gemini/BeforeToolSelection.json", "agent.state.changed"},
      {"gemini/AfterModel.json", "agent.state.changed"},
      {"gemini/BeforeTool.json", "agent.state.changed"},
      {"gemini/AfterTool.json", "agent.state.changed"},
      {"gemini/AfterTool.read-large.json", "agent.state.changed"},
      {"gemini/AfterAgent.json", "agent.turn.completed"},
      {"gemini/PreCompress.json", "agent.state.changed"},
      {"gemini/Notification.json", "agent.state.changed"},
      {"gemini/SessionEnd.json", "agent.session.ended"},
  };
  const Json* event_type = resource::CATALOG.type("JournalIngressEvent");
  ASSERT_NE(event_type, nullptr);
  const auto rows = vesk_test::read_fixture_manifest(VESK_FIXTURES_DIR);
  ASSERT_EQ(rows.size(), expected_kinds.size());
  std::map<std::string_view, int> secrets_seen;
  std::size_t free_texts = 0;
  for (const auto& row : rows) {
    const std::string text = vesk_test::read_file(std::string(VESK_FIXTURES_DIR) + "/agents/" + row.file);
    auto payload = read_json(text);
    ASSERT_TRUE(payload.has_value()) << row.file;
    std::vector<std::string> needles;
    collect_free_text(payload->root(), needles);
    free_texts += needles.size();

    auto record = agent_hook_journal_ingress(row.agent_source, row.native_event, TERMINAL, std::move(*payload));
    ASSERT_TRUE(record.has_value()) << row.file;
    const auto kind = expected_kinds.find(row.file);
    ASSERT_NE(kind, expected_kinds.end()) << row.file;
    EXPECT_EQ(record->kind, kind->second) << row.file;

    const JsonDocument object = to_json(std::move(*record));
    EXPECT_TRUE(resource::catalog_value_matches(object.root(), *event_type)) << row.file;
    const std::string record_text = to_compact(object.root());
    for (std::string_view secret : PLANTED_SECRETS) {
      if (text.find(secret) != std::string::npos) ++secrets_seen[secret];
      EXPECT_EQ(record_text.find(secret), std::string::npos) << row.file << " leaks " << secret;
    }
    for (const std::string& needle : needles) {
      EXPECT_EQ(record_text.find(needle), std::string::npos) << row.file << " leaks " << needle;
    }
  }
  for (std::string_view secret : PLANTED_SECRETS) {
    EXPECT_GT(secrets_seen[secret], 0) << secret << " is in no fixture: the check would be empty";
  }
  EXPECT_GT(free_texts, 100u);
}

TEST(AgentHookJournalIngress, SameInputsGiveTheSameRecord) {
  const std::string text = vesk_test::read_file(std::string(VESK_FIXTURES_DIR) + "/agents/claude-code/Stop.json");
  const std::string first = outcome("claude-code", "Stop", TERMINAL, vesk_test::json(text));
  EXPECT_EQ(outcome("claude-code", "Stop", TERMINAL, vesk_test::json(text)), first);
  // The tree depends on the agent source and the root identity, not on the event.
  const JsonDocument a = vesk_test::json(outcome("claude-code", "Stop", std::nullopt, vesk_test::json(text)));
  const JsonDocument b = vesk_test::json(outcome("claude-code", "PreToolUse", std::nullopt, vesk_test::json(text)));
  const Json& tree_a = vesk_test::at(a.root(), {"payload", "normalized", "agent_tree_id"});
  ASSERT_TRUE(tree_a.is_string());
  EXPECT_TRUE(json_equal(tree_a, vesk_test::at(b.root(), {"payload", "normalized", "agent_tree_id"})))
      << to_compact(tree_a);
}

}  // namespace
}  // namespace vesk_tui_core::agent_hooks
