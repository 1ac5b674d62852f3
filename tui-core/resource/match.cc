#include "tui-core/resource/match.h"

#include <cstdint>
#include <optional>
#include <string>

#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/scope.h"
#include "tui-core/resource/wire_decimal.h"

namespace vesk_tui_core::resource {
namespace {

const Json NULL_TYPE{};

// t.m: the member when t is an object that has it, null otherwise.
const Json& member(const Json& t, std::string_view name) {
  const Json* found = json_member(t, name);
  return found ? *found : NULL_TYPE;
}

// A bound counts only as a non-negative integer; anything else is as if absent.
std::optional<std::uint64_t> count(const Json& t, std::string_view name) { return json_as_u64(member(t, name)); }

bool within(std::uint64_t n, const Json& t, std::string_view min_name, std::string_view max_name) {
  auto min = count(t, min_name);
  auto max = count(t, max_name);
  return (!min || n >= *min) && (!max || n <= *max);
}

bool primitive_matches(const Json& value, const Json& type) {
  const Json& name_json = member(type, "name");
  if (!name_json.is_string()) return false;
  const std::string_view name = name_json.str();
  if (name == "string") {
    return value.is_string() && within(value.str().size(), type, "min_length", "max_length");
  }
  if (name == "decimal") return value.is_string() && is_decimal_form(value.str());
  if (name == "boolean") return value.is_boolean();
  if (name == "uint32") {
    auto n = json_as_u64(value);
    return n && *n <= UINT32_MAX;
  }
  if (name == "uint64") return json_as_u64(value).has_value();
  if (name == "json") return true;
  return false;
}

bool enum_matches(const Json& value, const Json& type) {
  const Json& values = member(type, "values");
  if (!values.is_array()) return false;
  for (const Json& candidate : values.items()) {
    if (json_equal(value, candidate)) return true;
  }
  return false;
}

bool array_matches(const Json& value, const Json& type) {
  if (!value.is_array() || !within(value.size(), type, "min_items", "max_items")) return false;
  const Json& items = member(type, "items");
  for (const Json& element : value.items()) {
    if (!catalog_value_matches(element, items)) return false;
  }
  return true;
}

bool map_matches(const Json& value, const Json& type) {
  if (!value.is_object()) return false;
  const Json& values = member(type, "values");
  for (const JsonMember& item : value.members()) {
    if (!catalog_value_matches(item.value, values)) return false;
  }
  return true;
}

bool object_matches(const Json& value, const Json& type) {
  if (!value.is_object()) return false;
  const Json& fields = member(type, "fields");
  if (!fields.is_object()) return false;
  const Json& extra = member(type, "extra");
  if (extra.is_boolean() && !extra.as_boolean()) {
    for (const JsonMember& item : value.members()) {
      if (json_member(fields, item.key()) == nullptr) return false;
    }
  }
  for (const JsonMember& field : fields.members()) {
    if (const Json* found = json_member(value, field.key())) {
      if (!catalog_value_matches(*found, member(field.value, "type"))) return false;
    } else {
      const Json& required = member(field.value, "required");
      if (required.is_boolean() && required.as_boolean()) return false;
    }
  }
  return true;
}

bool resource_id_matches(const Json& value, const Json& type) {
  if (!value.is_string()) return false;
  const Json& resource = member(type, "resource");
  if (!resource.is_string()) return false;
  return resource_id_has_kind(value.str(), resource.str());
}

}  // namespace

bool catalog_value_matches(const Json& value, const Json& type) {
  const Json* t = &type;
  // The catalog holds no chain of bare references; a cycle in a damaged one must still end, and
  // any chain longer than the number of types has to be one.
  std::size_t refs_followed = 0;
  for (;;) {
    const Json& kind_json = member(*t, "kind");
    if (!kind_json.is_string()) return false;
    const std::string_view kind = kind_json.str();
    if (kind == "ref") {
      const Json& name = member(*t, "name");
      if (!name.is_string()) return false;
      const Json* found = CATALOG.type(name.str());
      if (found == nullptr || ++refs_followed > member(CATALOG.get(), "types").size()) return false;
      t = found;
      continue;
    }
    if (kind == "primitive") return primitive_matches(value, *t);
    if (kind == "enum") return enum_matches(value, *t);
    if (kind == "array") return array_matches(value, *t);
    if (kind == "map") return map_matches(value, *t);
    if (kind == "object") return object_matches(value, *t);
    if (kind == "resource_id") return resource_id_matches(value, *t);
    return false;
  }
}

}  // namespace vesk_tui_core::resource
