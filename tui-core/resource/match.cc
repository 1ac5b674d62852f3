#include "tui-core/resource/match.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "tui-core/resource/error_catalog/catalog.h"
#include "tui-core/resource/scope.h"
#include "tui-core/resource/wire_decimal.h"

namespace vesk_tui_core::resource {
namespace {

using Fault = CatalogMismatch::Fault;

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

// The bounds `within` applies, as words: " of 1 to 64 bytes", or nothing when there are none.
std::string bounds_text(const Json& t, std::string_view min_name, std::string_view max_name, std::string_view unit) {
  auto min = count(t, min_name);
  auto max = count(t, max_name);
  if (!min && !max) return "";
  std::string text = min && max ? " of " : min ? " of at least " : " of at most ";
  if (min) text += std::to_string(*min);
  if (min && max) text += " to ";
  if (max) text += std::to_string(*max);
  text += ' ';
  text += unit;
  return text;
}

// One walk answers both questions. `why` is null when only the answer is wanted, so the walk that
// says yes or no builds no text; otherwise each failure says why, and each level it passes on
// the way back adds its step to the path (in reverse; catalog_value_mismatch turns it around).
bool walk(const Json& value, const Json& type, CatalogMismatch* why);

// Says why the walk stops here. Out of line and cold: a walk that only answers never comes here,
// and its own code stays small enough to inline.
[[gnu::cold, gnu::noinline]] void explain(CatalogMismatch* why, std::string reason, Fault fault) {
  why->reason = std::move(reason);
  why->fault = fault;
}

bool refuse(CatalogMismatch* why, std::string_view reason, Fault fault = Fault::Value) {
  if (why != nullptr) explain(why, std::string(reason), fault);
  return false;
}

// refuse() with a reason that is only put together when it is asked for.
template <typename Reason>
bool refuse_with(CatalogMismatch* why, Reason reason) {
  if (why != nullptr) explain(why, reason(), Fault::Value);
  return false;
}

[[gnu::cold, gnu::noinline]] void add_step(CatalogMismatch* why, std::string step) { why->path.push_back(std::move(step)); }

// `matched`, after adding `step` to the path of a failure below it.
bool passed_through(bool matched, CatalogMismatch* why, std::string_view step) {
  if (!matched && why != nullptr) add_step(why, std::string(step));
  return matched;
}

bool string_matches(const Json& value, const Json& type, CatalogMismatch* why) {
  if (value.is_string() && within(value.str().size(), type, "min_length", "max_length")) return true;
  return refuse_with(why, [&] { return "must be a string" + bounds_text(type, "min_length", "max_length", "bytes"); });
}

bool primitive_matches(const Json& value, const Json& type, CatalogMismatch* why) {
  const Json& name_json = member(type, "name");
  if (!name_json.is_string()) return refuse(why, "its catalog primitive type has no name");
  const std::string_view name = name_json.str();
  if (name == "string") return string_matches(value, type, why);
  if (name == "decimal")
    return (value.is_string() && is_decimal_form(value.str())) || refuse(why, "must be a decimal string");
  if (name == "boolean") return value.is_boolean() || refuse(why, "must be a boolean");
  if (name == "uint32") {
    auto n = json_as_u64(value);
    return (n && *n <= UINT32_MAX) || refuse(why, "must be an integer from 0 to 4294967295");
  }
  if (name == "uint64")
    return json_as_u64(value).has_value() || refuse(why, "must be an integer from 0 to 18446744073709551615");
  if (name == "json") return true;
  return refuse_with(why, [&] { return "its catalog primitive type " + std::string(name) + " is unknown"; });
}

bool enum_matches(const Json& value, const Json& type, CatalogMismatch* why) {
  const Json& values = member(type, "values");
  if (!values.is_array()) return refuse(why, "its catalog enum type lists no values");
  for (const Json& candidate : values.items()) {
    if (json_equal(value, candidate)) return true;
  }
  return refuse(why, "must be one of the values of its catalog enum type");
}

bool array_matches(const Json& value, const Json& type, CatalogMismatch* why) {
  if (!value.is_array() || !within(value.size(), type, "min_items", "max_items"))
    return refuse_with(why, [&] { return "must be an array" + bounds_text(type, "min_items", "max_items", "items"); });
  const Json& items = member(type, "items");
  std::size_t index = 0;
  for (const Json& element : value.items()) {
    if (!walk(element, items, why)) {
      if (why != nullptr) add_step(why, std::to_string(index));
      return false;
    }
    ++index;
  }
  return true;
}

bool map_matches(const Json& value, const Json& type, CatalogMismatch* why) {
  if (!value.is_object()) return refuse(why, "must be an object");
  const Json& values = member(type, "values");
  for (const JsonMember& item : value.members()) {
    if (!passed_through(walk(item.value, values, why), why, item.key())) return false;
  }
  return true;
}

// `name` is the catalog type the walk reached it through, if any.
bool object_matches(const Json& value, const Json& type, std::string_view name, CatalogMismatch* why) {
  if (!value.is_object())
    return refuse_with(why, [&] { return "must be " + (name.empty() ? "an" : "a " + std::string(name)) + " object"; });
  const Json& fields = member(type, "fields");
  if (!fields.is_object()) return refuse(why, "its catalog object type has no fields");
  const Json& extra = member(type, "extra");
  if (extra.is_boolean() && !extra.as_boolean()) {
    for (const JsonMember& item : value.members()) {
      if (json_member(fields, item.key()) == nullptr)
        return passed_through(refuse(why, "unexpected member", Fault::UnexpectedMember), why, item.key());
    }
  }
  for (const JsonMember& field : fields.members()) {
    if (const Json* found = json_member(value, field.key())) {
      if (!passed_through(walk(*found, member(field.value, "type"), why), why, field.key())) return false;
    } else {
      const Json& required = member(field.value, "required");
      if (required.is_boolean() && required.as_boolean())
        return passed_through(refuse(why, "missing required member", Fault::MissingMember), why, field.key());
    }
  }
  return true;
}

bool resource_id_matches(const Json& value, const Json& type, CatalogMismatch* why) {
  const Json& resource = member(type, "resource");
  if (!resource.is_string()) return refuse(why, "its catalog resource id type names no resource");
  if (value.is_string() && resource_id_has_kind(value.str(), resource.str())) return true;
  return refuse_with(why, [&] { return "must be a " + std::string(resource.str()) + " resource id"; });
}

bool walk(const Json& value, const Json& type, CatalogMismatch* why) {
  const Json* t = &type;
  std::string_view name;  // of the last type a "ref" led to
  // The catalog holds no chain of bare references; a cycle in a damaged one must still end, and
  // any chain longer than the number of types has to be one.
  std::size_t refs_followed = 0;
  for (;;) {
    const Json& kind_json = member(*t, "kind");
    if (!kind_json.is_string()) return refuse(why, "its catalog type has no kind");
    const std::string_view kind = kind_json.str();
    if (kind == "ref") {
      const Json& name_json = member(*t, "name");
      if (!name_json.is_string()) return refuse(why, "its catalog reference names no type");
      name = name_json.str();
      const Json* found = CATALOG.type(name);
      if (found == nullptr)
        return refuse_with(why, [&] { return "its catalog type " + std::string(name) + " does not exist"; });
      if (++refs_followed > member(CATALOG.get(), "types").size())
        return refuse(why, "its catalog references run in a cycle");
      t = found;
      continue;
    }
    if (kind == "primitive") return primitive_matches(value, *t, why);
    if (kind == "enum") return enum_matches(value, *t, why);
    if (kind == "array") return array_matches(value, *t, why);
    if (kind == "map") return map_matches(value, *t, why);
    if (kind == "object") return object_matches(value, *t, name, why);
    if (kind == "resource_id") return resource_id_matches(value, *t, why);
    return refuse_with(why, [&] { return "its catalog type kind " + std::string(kind) + " is unknown"; });
  }
}

}  // namespace

bool catalog_value_matches(const Json& value, const Json& type) { return walk(value, type, nullptr); }

std::optional<CatalogMismatch> catalog_value_mismatch(const Json& value, const Json& type) {
  CatalogMismatch mismatch;
  if (walk(value, type, &mismatch)) return std::nullopt;
  std::reverse(mismatch.path.begin(), mismatch.path.end());
  return mismatch;
}

}  // namespace vesk_tui_core::resource
