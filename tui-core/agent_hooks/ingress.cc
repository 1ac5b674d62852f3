/*
 * Builds the journal record for one agent hook callback. The arguments are checked first; then the
 * payload is redacted, fields are extracted from what is left, topology is assigned to them, and
 * the kind is chosen from the folded event and those fields. Each step works on the outcome of the
 * one before, so the order is fixed. The JSON parts share the arena of the payload's document,
 * which moves into the record at the end.
 */
#include "tui-core/agent_hooks/ingress.h"

#include <cstdint>
#include <string>
#include <utility>

#include "tui-core/agent_hooks/classify.h"
#include "tui-core/agent_hooks/extract.h"
#include "tui-core/agent_hooks/redact.h"
#include "tui-core/agent_hooks/topology.h"
#include "tui-core/resource/terminal_public_id.h"
#include "tui-core/text.h"

namespace vesk_tui_core::agent_hooks {
namespace {

using workspace_registry::journal_extensions::JournalIngress;
using workspace_registry::session_journal::JournalSensitivity;
using workspace_registry::session_journal::JournalSubject;

constexpr std::string_view AGENT_SOURCE_MESSAGE =
    "agent source must contain 1 to 64 lowercase ASCII letters, digits, hyphens, or underscores";
constexpr std::string_view NATIVE_EVENT_MESSAGE = "native agent event must contain 1 to 128 non-control UTF-8 bytes";

bool is_valid_agent_source(std::string_view source) {
  if (source.empty() || source.size() > MAX_AGENT_SOURCE_BYTES) return false;
  for (char c : source) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Ill-formed UTF-8 is refused too: the event is written into the record as a JSON string.
bool is_valid_native_event(std::string_view event) {
  // The size is tested first, so an overlong event is refused before its text is scanned. Trimming
  // serves only to reject blank names; an accepted event is recorded with its outer spaces.
  return event.size() <= MAX_NATIVE_EVENT_BYTES && is_valid_utf8(event) && !has_control_character(event) &&
         !trim_white_space(event).empty();
}

}  // namespace

Result<JournalIngress> agent_hook_journal_ingress(std::string_view agent_source, std::string_view native_event,
                                                  std::optional<std::string_view> terminal_id,
                                                  JsonDocument payload) {
  if (!is_valid_agent_source(agent_source)) return fail(std::string(AGENT_SOURCE_MESSAGE));
  if (!is_valid_native_event(native_event)) return fail(std::string(NATIVE_EVENT_MESSAGE));
  // An absent id is valid and just adds no terminal subject. The parsed form is used for the check
  // alone, and the text as given goes into the subject.
  if (terminal_id) {
    auto parsed = resource::TerminalPublicId::parse(*terminal_id);
    if (!parsed) return fail(resource::to_error(std::move(parsed.error())));
  }

  JsonArena& arena = payload.arena();
  Json native = payload.root();
  const std::string folded_event = fold_ascii_alnum(native_event);
  // Compared in folded form, so Input and in_put are caught as well. The whole payload gives way
  // to a small object that holds none of the alias keys, so extraction finds nothing in it.
  if (folded_event == "input") {
    native = raw_input_replacement(arena);
  } else {
    redact_agent_fields(native);
  }
  Json normalized = extract_agent_hook_fields(native, arena);
  // Must run before the subjects are collected, because extraction sets none of the three keys
  // looked up there.
  assign_agent_topology(agent_source, terminal_id, folded_event, normalized, arena);
  const std::string_view kind = classify_agent_hook_event(agent_source, folded_event, normalized);

  std::vector<JournalSubject> subjects;
  if (terminal_id) subjects.push_back({"terminal", std::string(*terminal_id)});
  static constexpr std::pair<std::string_view, std::string_view> TOPOLOGY_SUBJECTS[] = {
      {"agent_tree", "agent_tree_id"},
      {"agent_node", "agent_node_id"},
      {"agent_parent", "parent_agent_node_id"},
  };
  for (const auto& [subject_kind, key] : TOPOLOGY_SUBJECTS) {
    if (const Json* found = json_member(normalized, key)) {
      subjects.push_back({std::string(subject_kind), std::string(found->str())});
    }
  }

  Json adapter = arena.object();
  adapter.set(arena, "id", arena.string(agent_source));
  adapter.set(arena, "version", Json::number(std::uint64_t{1}));
  Json hook_payload = arena.object();
  hook_payload.set(arena, "adapter", adapter);
  hook_payload.set(arena, "format", Json::literal("vesk.agent-hook.v1"));
  hook_payload.set(arena, "native", native);
  hook_payload.set(arena, "native_event", arena.string(native_event));
  hook_payload.set(arena, "normalized", normalized);
  // The envelope takes over as root, with the redacted payload now under native.
  payload.root() = hook_payload;

  JournalIngress record;
  record.producer_id = "vesk_agent";
  record.manifest_version = 1;
  record.kind = std::string(kind);
  record.schema_version = 1;
  record.subjects = std::move(subjects);
  record.sensitivity = JournalSensitivity::Sensitive;
  // The arena reference points into this document, so work that needs it has to be finished before
  // the move.
  record.payload = std::move(payload);
  return record;
}

}  // namespace vesk_tui_core::agent_hooks
