#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui-core/error.h"

namespace vesk_tui_core {

inline constexpr int MAX_JSON_DEPTH = 127;

// The three number forms never mix: 1, 1.0 and -1 are values of three different kinds.
enum class JsonKind : std::uint8_t { Null, Boolean, Unsigned, Negative, Float, String, Array, Object };

class JsonArena;
struct JsonMember;
template <typename Member>
class JsonMembers;

// One JSON value, a 16-byte handle. Scalars are held inline; the text of a string and the
// elements of an array or object live in a JsonDocument (its bytes or its arena) or in static
// storage. A Json owns nothing: it must not outlive the document that made it, and a container
// may hold values of another document only while that document lives. Copying a Json copies the
// handle, not the tree.
class Json {
 public:
  Json() = default;  // null
  static Json boolean(bool value);
  static Json number(std::uint64_t value);
  // Non-negative values take the unsigned form.
  static Json number(std::int64_t value);
  static Json number(double value);
  // A string over a text known when the program is compiled (a literal or a constant), not
  // copied; any other text does not compile (see borrow). It costs nothing when the program runs.
  static consteval Json literal(std::string_view text);
  // A string that borrows `text`, not copied: the text must outlive every document the value is
  // placed in (text of that same document, or text the caller keeps alive longer). Use
  // JsonArena::string for a copy.
  static Json borrow(std::string_view text);

  JsonKind kind() const { return kind_; }
  bool is_null() const { return kind_ == JsonKind::Null; }
  bool is_boolean() const { return kind_ == JsonKind::Boolean; }
  bool is_number() const { return kind_ >= JsonKind::Unsigned && kind_ <= JsonKind::Float; }
  bool is_string() const { return kind_ == JsonKind::String; }
  bool is_array() const { return kind_ == JsonKind::Array; }
  bool is_object() const { return kind_ == JsonKind::Object; }

  // The scalar held; stops when the value is of another kind.
  bool as_boolean() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_negative() const;
  double as_float() const;
  // The text a float was read from (it is converted on each as_float()), or empty for a float
  // built by code.
  std::string_view float_text() const {
    return kind_ == JsonKind::Float && (flags_ & FLOAT_TEXT) ? std::string_view(text_, size_) : std::string_view();
  }
  // The decoded text of a string; stops for another kind. A string read with escapes is decoded
  // in place on first use, so a document shared between threads is decoded whole first
  // (JsonDocument::decode_strings).
  std::string_view str() const;
  // True when the string's text is known to hold nothing that compact text escapes (a string read
  // without escapes); false when that is unknown.
  bool is_plain_text() const { return (flags_ & PLAIN) != 0; }

  // The elements of an array, or the members of an object in ascending byte order of their keys;
  // empty for any other kind.
  std::span<const Json> items() const;
  std::span<Json> items();
  JsonMembers<const JsonMember> members() const;
  JsonMembers<JsonMember> members();
  // Elements of an array or members of an object; 0 for any other kind.
  std::size_t size() const { return is_array() || is_object() ? size_ : 0; }

  // Handles into a container, and what changes them:
  // - A member's value (from set, member_or_insert, json_member or members()) stays where it is
  //   for as long as the document lives: set and member_or_insert of other keys never move it.
  //   erase detaches only the erased member; a write through its handle reaches no document (a
  //   sanitizer build stops on it).
  // - An element of an array (from push_back or items()) is valid until the next push_back on
  //   that array, which may move the elements; then take the element again (a sanitizer build
  //   stops on a use of the old one).
  // - A range from members() or items() is valid until the next change of its container.
  // - A Json copied out of a container is a second handle: a member set through the copy is not
  //   seen by the container, so change the container's own member (the reference returned).

  // Appends to an array and returns the element where it now lives; stops when this is not an
  // array.
  Json& push_back(JsonArena& arena, Json value);
  // Sets the member `key` of an object (the key is copied), replacing the value of an existing
  // member in place, and returns the member's value; stops when this is not an object.
  Json& set(JsonArena& arena, std::string_view key, Json value);
  // The value of the member `key`, inserted as `value` first when there is none (an existing
  // value is kept as it is); stops when this is not an object.
  Json& member_or_insert(JsonArena& arena, std::string_view key, Json value);
  // Removes the member `key`; false when there is none or this is not an object.
  bool erase(std::string_view key);

 private:
  friend class JsonArena;
  friend class JsonReader;
  friend struct JsonMember;

  static constexpr std::uint8_t ESCAPED = 1;  // string text still holds its JSON escapes
  static constexpr std::uint8_t PLAIN = 2;    // string text holds no byte that needs escaping
  static constexpr std::uint8_t FLOAT_TEXT = 4;  // a float held as the text it was read from

  Json* insert_member(JsonArena& arena, std::string_view key, Json value, bool replace);

  JsonKind kind_ = JsonKind::Null;
  mutable std::uint8_t flags_ = 0;
  std::uint8_t capacity_log2_ = 0;  // arrays and objects built by code: capacity 1 << n, 0 when exact
  mutable std::uint32_t size_ = 0;  // bytes of a string, elements or members of a container
  union {
    std::uint64_t unsigned_ = 0;
    bool boolean_;
    std::int64_t negative_;
    double float_;
    char* text_;
    Json* items_;
    JsonMember** members_;  // sorted by key; the members themselves never move
  };
};

// A member of an object. Members keep the position they had in the text (or the order they were
// set in), so a file people edit can be written back in their order.
struct JsonMember {
  std::string_view key() const { return std::string_view(key_, key_size_); }
  // The member's position among its object's members as read or set, from 0.
  std::uint32_t input_position() const { return position_ & ~PLAIN_KEY; }
  // True when the key is known to hold nothing that compact text escapes.
  bool key_is_plain_text() const { return (position_ & PLAIN_KEY) != 0; }
  Json value;

 private:
  friend class Json;
  friend class JsonArena;
  friend class JsonReader;
  static constexpr std::uint32_t PLAIN_KEY = std::uint32_t{1} << 31;
  const char* key_ = nullptr;
  std::uint32_t key_size_ = 0;
  std::uint32_t position_ = 0;  // the top bit is PLAIN_KEY
};

// The members of an object in ascending byte order of their keys, as a range of JsonMember.
template <typename Member>
class JsonMembers {
 public:
  class iterator {
   public:
    using value_type = JsonMember;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(JsonMember* const* at) : at_(at) {}
    Member& operator*() const { return **at_; }
    Member* operator->() const { return *at_; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) { return iterator(at_++); }
    bool operator==(const iterator&) const = default;

   private:
    JsonMember* const* at_ = nullptr;
  };

  JsonMembers() = default;
  JsonMembers(JsonMember* const* first, std::size_t size) : first_(first), size_(size) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(first_ + size_); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Member& operator[](std::size_t i) const { return *first_[i]; }
  operator JsonMembers<const JsonMember>() const { return JsonMembers<const JsonMember>(first_, size_); }

 private:
  JsonMember* const* first_ = nullptr;
  std::size_t size_ = 0;
};

consteval Json Json::literal(std::string_view text) {
  Json json;
  json.kind_ = JsonKind::String;
  json.size_ = static_cast<std::uint32_t>(text.size());
  bool plain = true;
  for (char c : text) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
  if (plain) json.flags_ = PLAIN;
  // Never written through: only strings read with escapes are decoded in place.
  json.text_ = const_cast<char*>(text.data());
  return json;
}

// Chunked storage for the strings and containers of one document. Nothing is freed before the
// arena; chunk addresses never move, so handles stay valid when the document is moved.
class JsonArena {
 public:
  JsonArena() = default;
  JsonArena(JsonArena&&) noexcept = default;
  JsonArena& operator=(JsonArena&&) noexcept = default;

  // A string holding a copy of `text`.
  Json string(std::string_view text);
  Json array();
  Json object();
  // A deep copy of `value` (which may belong to another document) into this arena.
  Json copy(const Json& value);
  // Uninitialised storage for `bytes` bytes aligned to 16.
  void* allocate(std::size_t bytes);
  // Makes the first chunk at least `bytes` large, for a document about to be read.
  void reserve(std::size_t bytes);

 private:
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_chunk_ = 4096;
};

// A JSON document: the bytes it was read from, the arena of its values, and its root. Moving a
// document keeps every handle into it valid; it cannot be copied (see clone).
class JsonDocument {
 public:
  // An empty document with a null root, to build values in.
  JsonDocument() = default;
  // A document over a copy of `text`; nothing is read until read().
  explicit JsonDocument(std::string_view text);
  // A document over `size` bytes it takes; nothing is read until read().
  JsonDocument(std::unique_ptr<char[]> bytes, std::size_t size);
  // A document over the first `size` bytes of a buffer with static storage duration, which it
  // borrows: read() may decode escapes in place there, nothing frees it. For a program's one input.
  static JsonDocument over_static_buffer(char* buffer, std::size_t size);
  JsonDocument(JsonDocument&&) noexcept = default;
  JsonDocument& operator=(JsonDocument&&) noexcept = default;

  // Reads the bytes as exactly one JSON value surrounded only by space, tab, line feed and
  // carriage return, with arrays and objects nested at most `max_depth` deep, and makes it the
  // root. Fails with "parse error at byte N: why"; the bytes are then left as they were.
  Status read(int max_depth = MAX_JSON_DEPTH);

  // The bytes the document was made over, unchanged by a failed read.
  std::string_view bytes() const { return std::string_view(bytes_, size_); }
  Json& root() { return root_; }
  const Json& root() const { return root_; }
  JsonArena& arena() { return arena_; }

  // Decodes every string still holding escapes, so the document can be read from several threads.
  void decode_strings();
  // A document holding a deep copy of the root (the bytes are not kept).
  JsonDocument clone() const;

 private:
  std::unique_ptr<char[]> owned_;  // the bytes, unless they are a borrowed static buffer
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  JsonArena arena_;
  Json root_;
};

// Reads `text` (copied) into a new document; see JsonDocument::read.
Result<JsonDocument> read_json(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// Equality that keeps the number forms apart: 1, 1.0 and -1 are three different kinds of value.
bool json_equal(const Json& a, const Json& b);

// The member `name` of `object`, or null when `object` is not an object or has no such member. The
// handle stays valid as the object grows (see Json::set).
const Json* json_member(const Json& object, std::string_view name);
Json* json_member(Json& object, std::string_view name);

// The value reached from `value` through the member names of `path`, or null where a step is missing.
const Json* json_at(const Json& value, std::initializer_list<std::string_view> path);

// The string at `path` below `value`, or nothing when a step is missing or the end is no string.
std::optional<std::string_view> json_string_at(const Json& value, std::initializer_list<std::string_view> path);

// True when `value` is present and the string `expected`.
bool json_string_equals(const Json* value, std::string_view expected);

// The value as a non-negative integer (the unsigned form), or nothing for any other value.
std::optional<std::uint64_t> json_as_u64(const Json& value);

// The members of `object` in their input order (empty for any other kind).
std::vector<const JsonMember*> members_in_input_order(const Json& object);

}  // namespace vesk_tui_core
