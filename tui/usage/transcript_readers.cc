#include "tui/usage/transcript_readers.h"

#include <algorithm>
#include <functional>
#include <string>

#include "tui-core/json/json.h"

namespace vesk_usage {
namespace {

using vesk_tui_core::fail;
using vesk_tui_core::Json;
using vesk_tui_core::json_at;
using vesk_tui_core::json_member;
using vesk_tui_core::Result;

// A non-negative whole count at `path`, else 0: a count of another type is no count.
std::uint64_t count_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* found = json_at(value, path);
  if (found == nullptr) return 0;
  return vesk_tui_core::json_as_u64(*found).value_or(0);
}

std::string label_at(const Json& value, std::initializer_list<std::string_view> path, std::size_t max) {
  auto text = vesk_tui_core::json_string_at(value, path);
  return text ? plain_label(*text, max) : std::string();
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Calls `on_line` with each line that reads as a JSON object and holds one of `needles` (a line
// without them cannot be a record of a call, and is not parsed). Fails when the text has lines but none
// reads.
vesk_tui_core::Status each_object_line(std::string_view text, std::initializer_list<std::string_view> needles,
                                       const std::function<void(const Json&)>& on_line) {
  bool any_line = false, any_read = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    any_line = true;
    bool wanted = false;
    for (std::string_view needle : needles) wanted = wanted || line.find(needle) != std::string_view::npos;
    // A file none of whose lines starts as an object is not a transcript; the first one tells.
    if (!wanted && any_read) continue;
    auto document = vesk_tui_core::read_json(line);
    if (!document || !document->root().is_object()) continue;
    any_read = true;
    if (wanted) on_line(document->root());
  }
  if (any_line && !any_read) return fail("no line reads as a JSON object");
  return {};
}

void claude_line(const Json& line, CallLog& log) {
  if (!vesk_tui_core::json_string_equals(json_member(line, "type"), "assistant")) return;
  const Json* message = json_member(line, "message");
  if (message == nullptr || !message->is_object()) return;
  const Json* usage = json_member(*message, "usage");
  if (usage == nullptr || !usage->is_object()) return;
  ModelCall call;
  call.id = label_at(*message, {"id"}, MAX_CALL_ID_BYTES);
  if (call.id.empty()) call.id = label_at(line, {"requestId"}, MAX_CALL_ID_BYTES);
  if (call.id.empty()) call.id = label_at(line, {"uuid"}, MAX_CALL_ID_BYTES);
  if (call.id.empty()) return;  // a call that cannot be told from a repeat of itself is not counted
  call.model = label_at(*message, {"model"}, MAX_MODEL_BYTES);
  call.agent_id = label_at(line, {"agentId"}, MAX_CALL_ID_BYTES);
  call.tokens.input = count_at(*usage, {"input_tokens"});
  call.tokens.output = count_at(*usage, {"output_tokens"});
  call.tokens.cache_read = count_at(*usage, {"cache_read_input_tokens"});
  const std::uint64_t written = count_at(*usage, {"cache_creation_input_tokens"});
  if (json_at(*usage, {"cache_creation"}) != nullptr) {
    call.tokens.cache_write_1h = count_at(*usage, {"cache_creation", "ephemeral_1h_input_tokens"});
    // What the split leaves unnamed is priced as the shorter lifetime, as the API bills it.
    call.tokens.cache_write_5m = std::max(count_at(*usage, {"cache_creation", "ephemeral_5m_input_tokens"}),
                                          minus(written, call.tokens.cache_write_1h));
  } else {
    call.tokens.cache_write_5m = written;
  }
  log.keep(std::move(call));
}

// One OpenAI-style usage object as codex writes it: input with the cached part in it.
TokenCounts codex_tokens(const Json& usage) {
  TokenCounts t;
  const std::uint64_t input = count_at(usage, {"input_tokens"});
  t.cache_read = count_at(usage, {"cached_input_tokens"});
  t.cache_write_5m = count_at(usage, {"cache_write_input_tokens"});
  t.input = minus(input, t.cache_read + t.cache_write_5m);
  t.output = count_at(usage, {"output_tokens"});
  // Output holds the reasoning when the total says so; else the reasoning comes on top.
  const std::uint64_t reasoning = count_at(usage, {"reasoning_output_tokens"});
  const std::uint64_t total = count_at(usage, {"total_tokens"});
  if (reasoning != 0 && total == input + t.output + reasoning) t.output += reasoning;
  return t;
}

TokenCounts difference(const TokenCounts& now, const TokenCounts& before) {
  return {minus(now.input, before.input), minus(now.output, before.output), minus(now.cache_read, before.cache_read),
          minus(now.cache_write_5m, before.cache_write_5m), minus(now.cache_write_1h, before.cache_write_1h)};
}

}  // namespace

Result<std::vector<ModelCall>> read_claude_transcript(std::string_view text) {
  CallLog log;
  if (auto read = each_object_line(text, {"\"usage\""}, [&](const Json& line) { claude_line(line, log); }); !read)
    return fail(read.error());
  return log.take();
}

Result<std::vector<ModelCall>> read_codex_session(std::string_view text) {
  CallLog records, totals;
  std::string model;
  TokenCounts last_total;
  std::uint64_t last_total_tokens = 0;
  auto on_line = [&](const Json& line) {
    const Json* payload = json_member(line, "payload");
    if (payload == nullptr || !payload->is_object()) return;
    const Json* type = json_member(line, "type");
    if (vesk_tui_core::json_string_equals(type, "turn_context")) {
      if (std::string named = label_at(*payload, {"model"}, MAX_MODEL_BYTES); !named.empty()) model = named;
    } else if (vesk_tui_core::json_string_equals(type, "token_usage_record")) {
      const Json* usage = json_member(*payload, "usage");
      std::string id = label_at(*payload, {"response_id"}, MAX_CALL_ID_BYTES);
      if (usage == nullptr || !usage->is_object() || id.empty()) return;
      std::string named = label_at(*payload, {"model"}, MAX_MODEL_BYTES);
      records.keep({std::move(id), named.empty() ? model : named, {}, codex_tokens(*usage)});
    } else if (vesk_tui_core::json_string_equals(json_member(*payload, "type"), "token_count")) {
      const Json* total = json_at(*payload, {"info", "total_token_usage"});
      if (total == nullptr || !total->is_object()) return;
      const std::uint64_t total_tokens = count_at(*total, {"total_tokens"});
      // The same total again (codex repeats the event) is no new call.
      if (total_tokens <= last_total_tokens) return;
      const TokenCounts now = codex_tokens(*total);
      totals.keep({"total:" + std::to_string(total_tokens), model, {}, difference(now, last_total)});
      last_total = now;
      last_total_tokens = total_tokens;
    }
  };
  if (auto read = each_object_line(text, {"token_", "turn_context"}, on_line); !read) return fail(read.error());
  return records.calls().empty() ? totals.take() : records.take();
}

namespace {

void gemini_message(const Json& message, CallLog& log) {
  if (!vesk_tui_core::json_string_equals(json_member(message, "type"), "gemini")) return;
  const Json* tokens = json_member(message, "tokens");
  if (tokens == nullptr || !tokens->is_object()) return;
  ModelCall call;
  call.id = label_at(message, {"id"}, MAX_CALL_ID_BYTES);
  if (call.id.empty()) return;
  call.model = label_at(message, {"model"}, MAX_MODEL_BYTES);
  call.tokens.cache_read = count_at(*tokens, {"cached"});
  call.tokens.input = minus(count_at(*tokens, {"input"}), call.tokens.cache_read) + count_at(*tokens, {"tool"});
  call.tokens.output = count_at(*tokens, {"output"}) + count_at(*tokens, {"thoughts"});
  log.keep(std::move(call));
}

}  // namespace

Result<std::vector<ModelCall>> read_gemini_chat(std::string_view text) {
  CallLog log;
  // The older form is one indented document, whose first line is no whole object.
  const std::size_t first = std::min(text.find_first_not_of(" \t\r\n"), text.size());
  const std::string_view first_line = text.substr(first, text.find('\n', first) - first);
  if (!first_line.empty() && !vesk_tui_core::read_json(first_line)) {
    auto document = vesk_tui_core::read_json(text);
    if (!document) return fail(document.error());
    const Json* messages = json_member(document->root(), "messages");
    if (messages == nullptr || !messages->is_array()) return fail("no messages array");
    for (const Json& message : messages->items()) gemini_message(message, log);
    return log.take();
  }
  if (auto read = each_object_line(text, {"\"tokens\""}, [&](const Json& line) { gemini_message(line, log); }); !read)
    return fail(read.error());
  return log.take();
}

Result<std::vector<ModelCall>> read_transcript(TranscriptFormat format, std::string_view text) {
  switch (format) {
    case TranscriptFormat::ClaudeCode: return read_claude_transcript(text);
    case TranscriptFormat::Codex: return read_codex_session(text);
    case TranscriptFormat::Gemini: return read_gemini_chat(text);
  }
  return fail("unknown transcript format");
}

}  // namespace vesk_usage
