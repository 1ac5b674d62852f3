/*
 * Lets tests read and edit JSON by path. Lookups walk the path with step() and yield a shared null
 * when something is absent, while edits go through parent_of() and abort the program when the way
 * to the target is missing. New values are copied into the document's arena before they are linked
 * in.
 */
#include "tests/support/json_literal.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tui-core/json/json_writer.h"

namespace vesk_test {
namespace {

using vesk_tui_core::Json;
using vesk_tui_core::JsonDocument;

// Static, so the reference at() returns for an absent path stays valid; callers cannot tell it
// from a null stored in the document.
const Json NULL_VALUE;

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "test JSON helper: %s\n", why.c_str());
  std::abort();
}

const Json* step(const Json& value, std::string_view key) {
  if (value.is_array()) {
    std::size_t index = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
    // The whole key must be a decimal index within range: "1x" and "-1" are refused, and so is "2"
    // in an array of two.
    if (ec != std::errc() || end != key.data() + key.size() || index >= value.size()) return nullptr;
    return &value.items()[index];
  }
  return vesk_tui_core::json_member(value, key);
}

// The container that holds the last key of `path`.
Json& parent_of(JsonDocument& document, JsonPath path) {
  if (path.size() == 0) stop("empty path");
  Json* at = &document.root();
  // The last key is not followed, so the member it names need not exist yet. The path may pass
  // through arrays, but it must end in an object.
  auto last = path.end() - 1;
  for (auto key = path.begin(); key != last; ++key) {
    at = const_cast<Json*>(step(*at, *key));
    if (at == nullptr) stop("no value at " + std::string(*key));
  }
  if (!at->is_object()) stop("not an object before " + std::string(*last));
  return *at;
}

}  // namespace

JsonDocument json(std::string_view text) {
  auto document = vesk_tui_core::read_json(text);
  if (!document) stop("literal does not read: " + document.error().message());
  return std::move(*document);
}

const Json& at(const Json& value, JsonPath path) {
  const Json* current = &value;
  for (std::string_view key : path) {
    current = step(*current, key);
    if (current == nullptr) return NULL_VALUE;
  }
  return *current;
}

std::string text_at(const Json& value, JsonPath path) {
  const Json& found = at(value, path);
  return found.is_string() ? std::string(found.str()) : "<absent>";
}

std::string compact_at(const Json& value, JsonPath path) { return vesk_tui_core::to_compact(at(value, path)); }

void set_at(JsonDocument& document, JsonPath path, Json value) {
  // A copy, so a value of a temporary document cannot dangle.
  const Json copied = document.arena().copy(value);
  parent_of(document, path).set(document.arena(), *(path.end() - 1), copied);
}

void set_at(JsonDocument& document, JsonPath path, std::string_view text) {
  // The string is made in the document's own arena, so `text` may go away after the call.
  set_at(document, path, document.arena().string(text));
}

void set_at(JsonDocument& document, JsonPath path, const char* text) {
  set_at(document, path, std::string_view(text));
}

void set_at(JsonDocument& document, JsonPath path, std::int64_t number) {
  set_at(document, path, Json::number(number));
}

void erase_at(JsonDocument& document, JsonPath path) { parent_of(document, path).erase(*(path.end() - 1)); }

}  // namespace vesk_test
