/*
 * Builds, edits, copies, compares and searches JSON trees whose values are small handles into
 * storage held elsewhere. JsonDocument::read passes its bytes and its arena to JsonReader and
 * keeps the resulting root; values built by code draw on an arena through grow and insert_member.
 * An object is an array of member pointers sorted by key, which lookups search by halving, while a
 * position number in each member remembers the input order. Strings read with escapes are decoded
 * in place by the first str(), so even const access can write until decode_strings has run.
 */
#include "tui-core/json/json.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "tui-core/check.h"
#include "tui-core/json/json_reader.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__; both lead
// to the same macro.
#define VESK_JSON_ADDRESS_SANITIZER 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define VESK_JSON_ADDRESS_SANITIZER 1
#endif
#ifdef VESK_JSON_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace vesk_tui_core {
namespace {

// Limits only the doubling of chunk sizes; a single larger request still gets a chunk big enough
// for it.
constexpr std::size_t MAX_CHUNK = std::size_t{1} << 20;

std::size_t capacity_of(std::uint8_t capacity_log2, std::uint32_t size) {
  // Exact storage has no spare room, so its size is its capacity and the next append moves it. An
  // empty container falls under this too.
  return capacity_log2 == 0 ? size : std::size_t{1} << capacity_log2;
}

// Storage that no handle may use any more (the arena never hands it out again). A sanitizer build
// stops on any later use, so a stale handle cannot read or write there unnoticed.
void retire([[maybe_unused]] const void* at, [[maybe_unused]] std::size_t bytes) {
#ifdef VESK_JSON_ADDRESS_SANITIZER
  ASAN_POISON_MEMORY_REGION(at, bytes);
#endif
}

// Grows a container's storage to hold one more element, doubling, in the arena.
template <typename T>
T* grow(JsonArena& arena, T* data, std::uint32_t size, std::uint8_t& capacity_log2) {
  if (size < capacity_of(capacity_log2, size)) return data;
  // Finds the smallest power of two above `size`, at least 4: size 0 gives 4 slots, size 4 gives
  // 8, and an exact container of 5 gives 8.
  std::uint8_t log2 = 2;
  while ((std::size_t{1} << log2) <= size) ++log2;
  // Also keeps member positions below bit 31, which JsonMember uses for PLAIN_KEY.
  VESK_CHECK(log2 < 32, "JSON container too large");
  T* bigger = static_cast<T*>(arena.allocate(sizeof(T) << log2));
  // An empty container may have null storage, which memcpy must not be given even for 0 bytes.
  if (size != 0) {
    std::memcpy(static_cast<void*>(bigger), data, sizeof(T) * size);
    retire(data, sizeof(T) * size);
  }
  capacity_log2 = log2;
  return bigger;
}

// Byte order of keys. Most keys differ in their first byte, which is compared without a call.
inline int compare_keys(std::string_view a, std::string_view b) {
  // The casts keep this shortcut in step with compare(), which orders bytes as unsigned. With a
  // signed char, byte 0xC3 would otherwise sort before 'a' here and after it there.
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) - static_cast<unsigned char>(b[0]);
  return a.compare(b);
}

// The index of the first member whose key is not less than `key`.
std::size_t lower_bound(JsonMembers<const JsonMember> members, std::string_view key) {
  std::size_t low = 0;
  std::size_t high = members.size();
  // Keys before `low` are less than `key`, keys from `high` on are not. For "d" in a, c, e: mid 1
  // (c) sets low to 2, mid 2 (e) sets high to 2, and 2 is returned, the slot where "d" belongs.
  // The result equals the size when all keys are less.
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (compare_keys(members[mid].key(), key) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

}  // namespace

Json Json::boolean(bool value) {
  Json json;
  json.kind_ = JsonKind::Boolean;
  json.boolean_ = value;
  return json;
}

Json Json::number(std::uint64_t value) {
  Json json;
  json.kind_ = JsonKind::Unsigned;
  json.unsigned_ = value;
  return json;
}

Json Json::number(std::int64_t value) {
  // Zero goes this way too, so equal integers made here have the same kind, as json_equal needs.
  if (value >= 0) return number(static_cast<std::uint64_t>(value));
  Json json;
  json.kind_ = JsonKind::Negative;
  json.negative_ = value;
  return json;
}

Json Json::number(double value) {
  Json json;
  json.kind_ = JsonKind::Float;
  json.float_ = value;
  return json;
}

Json Json::borrow(std::string_view text) {
  VESK_CHECK(text.size() <= std::numeric_limits<std::uint32_t>::max(), "JSON string too large");
  Json json;
  json.kind_ = JsonKind::String;
  json.size_ = static_cast<std::uint32_t>(text.size());
  // A short text is looked at once here, so that each write of it can skip the look.
  if (text.size() <= 64) {
    // A longer text stays unmarked, which means unknown, not that it needs escaping.
    bool plain = true;
    for (char c : text) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
    if (plain) json.flags_ = PLAIN;
  }
  // Never written through: only strings read with escapes are decoded in place.
  json.text_ = const_cast<char*>(text.data());
  return json;
}

bool Json::as_boolean() const {
  VESK_CHECK(is_boolean(), "JSON value is not a boolean");
  return boolean_;
}

std::uint64_t Json::as_unsigned() const {
  VESK_CHECK(kind_ == JsonKind::Unsigned, "JSON value is not an unsigned integer");
  return unsigned_;
}

std::int64_t Json::as_negative() const {
  VESK_CHECK(kind_ == JsonKind::Negative, "JSON value is not a negative integer");
  return negative_;
}

double Json::as_float() const {
  VESK_CHECK(kind_ == JsonKind::Float, "JSON value is not a float");
  if (flags_ & FLOAT_TEXT) return json_float_value(std::string_view(text_, size_));
  return float_;
}

std::string_view Json::str() const {
  VESK_CHECK(is_string(), "JSON value is not a string");
  // The flag must go once the text is decoded: a second pass would take a decoded backslash
  // followed by n for a line feed escape.
  if (flags_ & ESCAPED) {
    size_ = static_cast<std::uint32_t>(decode_json_escapes(text_, size_));
    flags_ &= static_cast<std::uint8_t>(~ESCAPED);  // decoded text may hold bytes to escape: not PLAIN
  }
  return std::string_view(text_, size_);
}

std::span<const Json> Json::items() const {
  // The kind must be tested before the union is read: for a scalar, these bytes are not a pointer.
  if (!is_array()) return {};
  return std::span<const Json>(items_, size_);
}

std::span<Json> Json::items() {
  if (!is_array()) return {};
  return std::span<Json>(items_, size_);
}

JsonMembers<const JsonMember> Json::members() const {
  if (!is_object()) return {};
  return JsonMembers<const JsonMember>(members_, size_);
}

JsonMembers<JsonMember> Json::members() {
  if (!is_object()) return {};
  return JsonMembers<JsonMember>(members_, size_);
}

Json& Json::push_back(JsonArena& arena, Json value) {
  VESK_CHECK(is_array(), "push_back on a JSON value that is not an array");
  // Growing may move the elements, so it comes before the new slot is addressed. `value` is a
  // copy, so an element of this same array can be appended.
  items_ = grow(arena, items_, size_, capacity_log2_);
  items_[size_] = value;
  return items_[size_++];
}

Json& Json::set(JsonArena& arena, std::string_view key, Json value) {
  VESK_CHECK(is_object(), "set on a JSON value that is not an object");
  return *insert_member(arena, key, value, true);
}

Json& Json::member_or_insert(JsonArena& arena, std::string_view key, Json value) {
  VESK_CHECK(is_object(), "member_or_insert on a JSON value that is not an object");
  return *insert_member(arena, key, value, false);
}

// Only the list of member addresses moves: a new member gets storage of its own.
Json* Json::insert_member(JsonArena& arena, std::string_view key, Json value, bool replace) {
  // One search serves both uses: `at` is the existing member or the slot that keeps the keys
  // sorted.
  const std::size_t at = lower_bound(members(), key);
  if (at < size_ && members_[at]->key() == key) {
    // The member keeps its key and position, so replacing a value does not change the input order.
    if (replace) members_[at]->value = value;
    return &members_[at]->value;
  }
  VESK_CHECK(key.size() <= std::numeric_limits<std::uint32_t>::max(), "JSON key too large");
  const Json copied = arena.string(key);
  auto* member = new (arena.allocate(sizeof(JsonMember))) JsonMember();
  member->key_ = copied.text_;
  member->key_size_ = copied.size_;
  // Positions run from 0 to size_ - 1 without gaps, so the size is the next free one. The
  // PLAIN_KEY bit stays clear: nothing is claimed about the key's text.
  member->position_ = size_;
  member->value = value;
  members_ = grow(arena, members_, size_, capacity_log2_);
  // Opens the slot: adding "b" to a, c gives at = 1 and shifts one pointer. `at` is an index, so
  // it still holds after grow has moved the list.
  std::memmove(static_cast<void*>(members_ + at + 1), members_ + at, sizeof(JsonMember*) * (size_ - at));
  members_[at] = member;
  ++size_;
  return &member->value;
}

bool Json::erase(std::string_view key) {
  if (!is_object()) return false;
  const std::size_t at = lower_bound(members(), key);
  if (at >= size_ || members_[at]->key() != key) return false;
  JsonMember* erased = members_[at];
  const std::uint32_t position = erased->input_position();
  std::memmove(static_cast<void*>(members_ + at), members_ + at + 1, sizeof(JsonMember*) * (size_ - at - 1));
  --size_;
  // Closes the gap in the positions, or the next insert could repeat one: erasing position 1 of 0,
  // 1, 2, 3 turns 2 and 3 into 1 and 2. A decremented position is at least 1, so the subtraction
  // never borrows from the PLAIN_KEY bit.
  for (std::uint32_t i = 0; i < size_; ++i) {
    if (members_[i]->input_position() > position) --members_[i]->position_;
  }
  retire(erased, sizeof(JsonMember));
  return true;
}

void* JsonArena::allocate(std::size_t bytes) {
  // Rounds up to a multiple of 16 (1 gives 16, 17 gives 32), so later addresses in the chunk stay
  // aligned. A request for 0 bytes takes nothing and returns null in a fresh arena.
  bytes = (bytes + 15) & ~std::size_t{15};
  if (bytes > left_) {
    // What is left of the current chunk is given up. Normal chunks go 4096, 8192 and so on up to
    // MAX_CHUNK.
    const std::size_t size = std::max(bytes, next_chunk_);
    // new[] of std::byte leaves the memory uninitialised: pages are touched only as they are used.
    chunks_.emplace_back(new std::byte[size]);
    next_ = chunks_.back().get();
    left_ = size;
    next_chunk_ = std::min(next_chunk_ * 2, MAX_CHUNK);
  }
  void* at = next_;
  next_ += bytes;
  left_ -= bytes;
  return at;
}

void JsonArena::reserve(std::size_t bytes) {
  if (left_ >= bytes) return;
  next_chunk_ = std::max(next_chunk_, bytes);
  chunks_.emplace_back(new std::byte[next_chunk_]);
  next_ = chunks_.back().get();
  left_ = next_chunk_;
  // One large reservation does not inflate later chunks: after 3 MiB the next size falls back to 1
  // MiB.
  next_chunk_ = std::min(next_chunk_ * 2, MAX_CHUNK);
}

Json JsonArena::string(std::string_view text) {
  VESK_CHECK(text.size() <= std::numeric_limits<std::uint32_t>::max(), "JSON string too large");
  char* copy = static_cast<char*>(allocate(text.size() + 1));
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  // The terminator is not counted in size_. PLAIN is not set either, as the text has not been
  // looked at.
  copy[text.size()] = '\0';
  Json json;
  json.kind_ = JsonKind::String;
  json.size_ = static_cast<std::uint32_t>(text.size());
  json.text_ = copy;
  return json;
}

Json JsonArena::array() {
  Json json;
  json.kind_ = JsonKind::Array;
  // No storage is taken until the first push_back, when grow sees size 0.
  json.items_ = nullptr;
  return json;
}

Json JsonArena::object() {
  Json json;
  json.kind_ = JsonKind::Object;
  json.members_ = nullptr;
  return json;
}

Json JsonArena::copy(const Json& value) {
  switch (value.kind()) {
    // str() may decode the source in place, so copying, and thus clone(), can write to the
    // document copied from.
    case JsonKind::String: return string(value.str());
    case JsonKind::Array: {
      Json json = array();
      if (value.size_ == 0) return json;
      // Exactly sized, with capacity_log2_ left at 0: the first push_back on the copy moves the
      // elements.
      json.items_ = static_cast<Json*>(allocate(sizeof(Json) * value.size_));
      json.size_ = value.size_;
      for (std::uint32_t i = 0; i < value.size_; ++i) json.items_[i] = copy(value.items_[i]);
      return json;
    }
    case JsonKind::Object: {
      Json json = object();
      if (value.size_ == 0) return json;
      // All members share one block, with the pointer list beside it. The source is already
      // sorted, so copying in its order needs no key comparison.
      auto* members = static_cast<JsonMember*>(allocate(sizeof(JsonMember) * value.size_));
      json.members_ = static_cast<JsonMember**>(allocate(sizeof(JsonMember*) * value.size_));
      json.size_ = value.size_;
      for (std::uint32_t i = 0; i < value.size_; ++i) {
        const JsonMember& from = *value.members_[i];
        JsonMember& to = *new (&members[i]) JsonMember();
        json.members_[i] = &to;
        const Json key = string(from.key());
        to.key_ = key.text_;
        to.key_size_ = key.size_;
        // Takes the PLAIN_KEY bit along, which still holds because the key's bytes are the same.
        to.position_ = from.position_;
        to.value = copy(from.value);
      }
      return json;
    }
    case JsonKind::Float:
      // A float read as text points into its document: the copy holds the value itself.
      return value.float_text().empty() ? value : Json::number(value.as_float());
    default: return value;
  }
}

JsonDocument::JsonDocument(std::string_view text)
    : owned_(new char[text.size() + 1]), bytes_(owned_.get()), size_(text.size()) {
  if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
  bytes_[text.size()] = '\0';
}

// bytes_ reads owned_ after the move, which relies on owned_ being declared before bytes_.
JsonDocument::JsonDocument(std::unique_ptr<char[]> bytes, std::size_t size)
    : owned_(std::move(bytes)), bytes_(owned_.get()), size_(size) {}

JsonDocument JsonDocument::over_static_buffer(char* buffer, std::size_t size) {
  JsonDocument document;
  document.bytes_ = buffer;
  document.size_ = size;
  return document;
}

Status JsonDocument::read(int max_depth) {
  // A failed read therefore leaves a null root, not the tree of an earlier read.
  root_ = Json();
  auto read = JsonReader::read(bytes_, size_, max_depth, arena_);
  if (!read) return fail(std::move(read.error()));
  root_ = *read;
  return {};
}

namespace {

// Calls str() only for its effect of decoding in place. Keys are not visited, since key() has no
// decoding step. Recursion goes as deep as the nesting.
void decode_all(const Json& value) {
  if (value.is_string()) {
    value.str();
    return;
  }
  for (const Json& item : value.items()) decode_all(item);
  for (const JsonMember& member : value.members()) decode_all(member.value);
}

}  // namespace

void JsonDocument::decode_strings() { decode_all(root_); }

JsonDocument JsonDocument::clone() const {
  JsonDocument copy;
  copy.root_ = copy.arena_.copy(root_);
  return copy;
}

Result<JsonDocument> read_json(std::string_view text, int max_depth) {
  JsonDocument document(text);
  if (auto read = document.read(max_depth); !read) return fail(std::move(read.error()));
  return document;
}

bool json_equal(const Json& a, const Json& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonKind::Null: return true;
    case JsonKind::Boolean: return a.as_boolean() == b.as_boolean();
    case JsonKind::Unsigned: return a.as_unsigned() == b.as_unsigned();
    case JsonKind::Negative: return a.as_negative() == b.as_negative();
    // Compares values, not source text, so 1.0 equals 1.00; a NaN equals nothing, not even itself.
    case JsonKind::Float: return a.as_float() == b.as_float();
    case JsonKind::String: return a.str() == b.str();
    case JsonKind::Array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a.items()[i], b.items()[i])) return false;
      }
      return true;
    }
    case JsonKind::Object: {
      if (a.size() != b.size()) return false;
      // Both lists are sorted by key, so members pair up by index and input order plays no part:
      // {"a":1,"b":2} equals {"b":2,"a":1}.
      for (std::size_t i = 0; i < a.size(); ++i) {
        const JsonMember& ma = a.members()[i];
        const JsonMember& mb = b.members()[i];
        if (ma.key() != mb.key() || !json_equal(ma.value, mb.value)) return false;
      }
      return true;
    }
  }
  return false;
}

const Json* json_member(const Json& object, std::string_view name) {
  const auto members = object.members();
  const std::size_t at = lower_bound(members, name);
  // The search may end past the last member or on a neighbouring key, so both are tested. A value
  // that is no object has an empty range and gives null.
  return at < members.size() && members[at].key() == name ? &members[at].value : nullptr;
}

Json* json_member(Json& object, std::string_view name) {
  return const_cast<Json*>(json_member(static_cast<const Json&>(object), name));
}

const Json* json_at(const Json& value, std::initializer_list<std::string_view> path) {
  // An empty path yields `value` itself. A scalar or array in mid-path has no members and so ends
  // the walk with null.
  const Json* at = &value;
  for (std::string_view name : path) {
    at = json_member(*at, name);
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::optional<std::string_view> json_string_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* at = json_at(value, path);
  if (at == nullptr || !at->is_string()) return std::nullopt;
  // The view points at the string's own storage, so it must not outlive that.
  return at->str();
}

bool json_string_equals(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->str() == expected;
}

std::optional<std::uint64_t> json_as_u64(const Json& value) {
  if (value.kind() == JsonKind::Unsigned) return value.as_unsigned();
  return std::nullopt;
}

std::vector<const JsonMember*> members_in_input_order(const Json& object) {
  std::vector<const JsonMember*> ordered;
  ordered.reserve(object.size());
  for (const JsonMember& member : object.members()) ordered.push_back(&member);
  // Sorts pointers only, leaving the object in key order. insert_member and erase keep positions
  // distinct, so an unstable sort does no harm.
  std::sort(ordered.begin(), ordered.end(), [](const JsonMember* a, const JsonMember* b) {
    return a->input_position() < b->input_position();
  });
  return ordered;
}

}  // namespace vesk_tui_core
