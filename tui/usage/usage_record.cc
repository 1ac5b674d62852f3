#include "tui/usage/usage_record.h"

#include <cstdio>

namespace vesk_usage {
namespace {

using vesk_tui_core::Json;

// A JSON string of `text`, which plain_label made printable ASCII already; quotes and
// backslashes are escaped all the same.
void put_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
      continue;
    }
    out += c;
  }
  out += '"';
}

void put_member(std::string& out, std::string_view name, std::string_view text) {
  put_string(out, name);
  out += ':';
  put_string(out, text);
}

void put_count(std::string& out, std::string_view name, std::uint64_t n) {
  put_string(out, name);
  out += ':';
  out += std::to_string(n);
}

struct CountField {
  std::string_view name;
  std::uint64_t TokenCounts::*member;
};

constexpr CountField COUNT_FIELDS[] = {
    {"input_tokens", &TokenCounts::input},
    {"output_tokens", &TokenCounts::output},
    {"cache_read_tokens", &TokenCounts::cache_read},
    {"cache_write_5m_tokens", &TokenCounts::cache_write_5m},
    {"cache_write_1h_tokens", &TokenCounts::cache_write_1h},
};

}  // namespace

std::string usage_event_text(const UsageSubject& subject, std::span<const ModelCall> calls) {
  std::string out = "{";
  put_member(out, "kind", USAGE_RECORD_KIND);
  out += ',';
  put_member(out, "producer_id", USAGE_PRODUCER);
  out += ",\"schema_version\":1,\"subjects\":[],\"payload\":{\"adapter\":{";
  put_member(out, "id", subject.agent);
  out += "},\"normalized\":{";
  put_member(out, "agent_tree_id", subject.agent_tree_id);
  out += ',';
  put_member(out, "agent_node_id", subject.agent_node_id);
  out += ',';
  put_member(out, "agent_session_id", subject.agent_session_id);
  out += "},\"usage\":{";
  put_member(out, "source", subject.source);
  out += ",\"calls\":[";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const ModelCall& call = calls[i];
    out += i == 0 ? "{" : ",{";
    put_member(out, "id", call.id);
    out += ',';
    put_member(out, "model", call.model);
    if (!call.agent_id.empty()) {
      out += ',';
      put_member(out, "agent_id", call.agent_id);
    }
    for (const CountField& field : COUNT_FIELDS) {
      out += ',';
      put_count(out, field.name, call.tokens.*field.member);
    }
    out += '}';
  }
  out += "]}}}";
  return out;
}

vesk_tui_core::Result<std::vector<ModelCall>> read_usage_calls(const Json& event) {
  const Json* calls = vesk_tui_core::json_at(event, {"payload", "usage", "calls"});
  if (calls == nullptr || !calls->is_array()) return vesk_tui_core::fail("a usage record without calls");
  std::vector<ModelCall> out;
  out.reserve(calls->size());
  for (const Json& item : calls->items()) {
    auto id = vesk_tui_core::json_string_at(item, {"id"});
    if (!id || id->empty()) continue;
    ModelCall call;
    call.id = *id;
    call.model = vesk_tui_core::json_string_at(item, {"model"}).value_or("");
    call.agent_id = vesk_tui_core::json_string_at(item, {"agent_id"}).value_or("");
    for (const CountField& field : COUNT_FIELDS)
      if (const Json* n = vesk_tui_core::json_member(item, field.name))
        call.tokens.*field.member = vesk_tui_core::json_as_u64(*n).value_or(0);
    out.push_back(std::move(call));
  }
  return out;
}

}  // namespace vesk_usage
