// A transcript reader on any bytes (a transcript is outside input): every call it keeps has an id,
// each id once, ids and model names short and printable ASCII only, and the usage record of the
// calls reads back as the same calls. Built once per reader, VESK_TRANSCRIPT_FORMAT naming it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "tui-core/check.h"
#include "tui-core/json/json.h"
#include "tui/usage/transcript_readers.h"
#include "tui/usage/usage_record.h"

using namespace vesk_usage;

namespace {

bool printable(std::string_view text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto calls = read_transcript(TranscriptFormat::VESK_TRANSCRIPT_FORMAT, text);
  if (!calls) return 0;
  std::set<std::string> ids;
  for (const ModelCall& call : *calls) {
    VESK_CHECK(!call.id.empty() && call.id.size() <= MAX_CALL_ID_BYTES, "a call without a short id");
    VESK_CHECK(call.model.size() <= MAX_MODEL_BYTES, "a long model name");
    VESK_CHECK(printable(call.id) && printable(call.model) && printable(call.agent_id), "text that is not plain");
    VESK_CHECK(ids.insert(call.id).second, "a call counted twice");
  }
  const std::string event = usage_event_text({"a", "t", "n", "s", "x"}, *calls);
  auto document = vesk_tui_core::read_json(event);
  VESK_CHECK(document.has_value(), "a usage record that does not read");
  auto back = read_usage_calls(document->root());
  VESK_CHECK(back.has_value() && *back == *calls, "a usage record that reads back otherwise");
  return 0;
}
