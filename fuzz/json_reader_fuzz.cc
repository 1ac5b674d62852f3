// The JSON reader on any bytes: a refusal leaves the bytes as they were; an accepted text writes
// as valid UTF-8 compact text that reads back equal and writes again as the same text, and its
// indented form and a clone are equal to it too. The one designed loss: a float beyond the double
// range reads as an infinity, which is written null.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tui-core/check.h"
#include "tui-core/json/json.h"
#include "tui-core/json/json_writer.h"
#include "tui-core/text.h"

using vesk_tui_core::Json;
using vesk_tui_core::json_equal;
using vesk_tui_core::JsonDocument;
using vesk_tui_core::JsonKind;
using vesk_tui_core::read_json;
using vesk_tui_core::to_compact;

namespace {

bool is_infinity(const Json& value) { return value.kind() == JsonKind::Float && !std::isfinite(value.as_float()); }

bool holds_infinity(const Json& value) {
  if (is_infinity(value)) return true;
  for (const Json& item : value.items())
    if (holds_infinity(item)) return true;
  for (const auto& member : value.members())
    if (holds_infinity(member.value)) return true;
  return false;
}

// json_equal, except that an infinity of `read` must be null in `reread`.
bool equal_after_writing(const Json& read, const Json& reread) {
  if (is_infinity(read)) return reread.is_null();
  if (read.kind() != reread.kind() || read.size() != reread.size()) return false;
  if (read.is_array()) {
    for (std::size_t i = 0; i < read.size(); ++i)
      if (!equal_after_writing(read.items()[i], reread.items()[i])) return false;
    return true;
  }
  if (read.is_object()) {
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (read.members()[i].key() != reread.members()[i].key()) return false;
      if (!equal_after_writing(read.members()[i].value, reread.members()[i].value)) return false;
    }
    return true;
  }
  return json_equal(read, reread);
}

// Whether `reread`, read from a text written from `read`, is the value it should be.
bool reads_back(const Json& read, const Json& reread) {
  return holds_infinity(read) ? equal_after_writing(read, reread) : json_equal(read, reread);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  JsonDocument first(text);
  if (auto read = first.read(); !read) {
    VESK_CHECK(read.error().chain().starts_with("parse error at byte "), "refusal without its position");
    VESK_CHECK(first.bytes() == text, "a refused read changed the bytes");
    return 0;
  }

  const std::string compact = to_compact(first.root());
  VESK_CHECK(vesk_tui_core::is_valid_utf8(compact), "compact text is not UTF-8");
  auto second = read_json(compact);
  VESK_CHECK(second.has_value(), "compact text does not read back: " + compact);
  VESK_CHECK(reads_back(first.root(), second->root()), "compact text reads back as another value: " + compact);
  VESK_CHECK(to_compact(second->root()) == compact, "compact text is not stable: " + compact);

  std::string indented;
  vesk_tui_core::write_indented(first.root(), indented);
  auto third = read_json(indented);
  VESK_CHECK(third.has_value(), "indented text does not read back: " + indented);
  VESK_CHECK(reads_back(first.root(), third->root()), "indented text reads back as another value: " + indented);

  const JsonDocument copy = first.clone();
  VESK_CHECK(json_equal(first.root(), copy.root()), "a clone differs from its document");
  return 0;
}
