// The catalog matcher. A first byte '0' to '9' matches the rest, read as JSON, against the catalog
// type of that index (modulo their number), which a reference to it must agree with; any other
// first byte splits the rest at its first NUL byte into a type description and a value. Never
// crashes; the same value and type always give the same answer, and wrapping both in an array,
// a map or an object field keeps it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tui-core/check.h"
#include "tui-core/json/json.h"
#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/match.h"

namespace {

using vesk_tui_core::Json;
using vesk_tui_core::JsonArena;
using vesk_tui_core::JsonDocument;
using vesk_tui_core::resource::CATALOG;
using vesk_tui_core::resource::catalog_value_matches;

// What `value` against `type` must answer as a member of a wrapped value against the wrapped type.
void check_wrapped(const Json& value, const Json& type, bool expected) {
  JsonDocument document;
  JsonArena& arena = document.arena();

  Json array_type = arena.object();
  array_type.set(arena, "kind", Json::literal("array"));
  array_type.set(arena, "items", type);
  Json array = arena.array();
  array.push_back(arena, value);
  array.push_back(arena, value);
  VESK_CHECK(catalog_value_matches(array, array_type) == expected, "an array of the value answers otherwise");

  Json map_type = arena.object();
  map_type.set(arena, "kind", Json::literal("map"));
  map_type.set(arena, "values", type);
  Json map = arena.object();
  map.set(arena, "a", value);
  map.set(arena, "b", value);
  VESK_CHECK(catalog_value_matches(map, map_type) == expected, "a map of the value answers otherwise");

  Json field = arena.object();
  field.set(arena, "required", Json::boolean(true));
  field.set(arena, "type", type);
  Json fields = arena.object();
  fields.set(arena, "f", field);
  Json object_type = arena.object();
  object_type.set(arena, "kind", Json::literal("object"));
  object_type.set(arena, "fields", fields);
  object_type.set(arena, "extra", Json::boolean(false));
  Json object = arena.object();
  object.set(arena, "f", value);
  VESK_CHECK(catalog_value_matches(object, object_type) == expected, "an object field of the value answers otherwise");
}

void check_match(const Json& value, const Json& type) {
  const bool matches = catalog_value_matches(value, type);
  VESK_CHECK(catalog_value_matches(value, type) == matches, "the same value and type answered otherwise");
  check_wrapped(value, type, matches);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (data[0] >= '0' && data[0] <= '9') {
    auto value = vesk_tui_core::read_json(rest);
    if (!value) return 0;
    const Json* types = vesk_tui_core::json_member(CATALOG.get(), "types");
    VESK_CHECK(types != nullptr && types->size() > 0, "the catalog has no types");
    const auto& named = types->members()[static_cast<std::size_t>(data[0] - '0') % types->size()];
    check_match(value->root(), named.value);

    JsonDocument reference;
    Json& ref = reference.root() = reference.arena().object();
    ref.set(reference.arena(), "kind", Json::literal("ref"));
    ref.set(reference.arena(), "name", Json::borrow(named.key()));
    VESK_CHECK(catalog_value_matches(value->root(), ref) == catalog_value_matches(value->root(), named.value),
               "a reference to a catalog type answers otherwise than the type");
    return 0;
  }

  const std::size_t cut = rest.find('\0');
  if (cut == std::string_view::npos) return 0;
  auto type = vesk_tui_core::read_json(rest.substr(0, cut));
  auto value = vesk_tui_core::read_json(rest.substr(cut + 1));
  if (!type || !value) return 0;
  check_match(value->root(), type->root());
  return 0;
}
