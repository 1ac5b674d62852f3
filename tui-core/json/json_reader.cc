#include "tui-core/json/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "tui-core/json/json_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk_tui_core {
namespace {

using json_bytes::escape_mask;
using json_bytes::HIGHS;

// The bytes a string's reader must look at: those compact text escapes, and non-ASCII bytes.
inline std::uint64_t attention_mask(std::uint64_t word) { return escape_mask(word) | (word & HIGHS); }

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p` as a code unit, or -1.
inline int hex4(const char* p) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

inline char* put_utf8(char* out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    *out++ = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code_point >> 6));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code_point >> 12));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code_point >> 18));
    *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}


bool key_less(const JsonMember& a, const JsonMember& b) {
  const std::string_view x = a.key();
  const std::string_view y = b.key();
  // Most keys differ in their first byte, which is compared without a call.
  if (!x.empty() && !y.empty() && x[0] != y[0]) return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
  const int order = x.compare(y);
  return order < 0 || (order == 0 && a.input_position() < b.input_position());
}

}  // namespace

double json_float_value(std::string_view text) {
  double value = 0;
  const auto converted = std::from_chars(text.data(), text.data() + text.size(), value);
  if (converted.ec == std::errc::result_out_of_range) {
    // strtod gives the direction from_chars leaves out: an infinity for overflow, zero or a
    // subnormal for underflow, with the sign.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
  }
  return value;
}

std::size_t decode_json_escapes(char* text, std::size_t size) {
  const char* in = static_cast<const char*>(std::memchr(text, '\\', size));
  if (in == nullptr) return size;
  const char* end = text + size;
  char* out = text + (in - text);
  while (in < end) {
    if (*in != '\\') {
      *out++ = *in++;
      continue;
    }
    const char kind = in[1];
    in += 2;
    switch (kind) {
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      case 'n': *out++ = '\n'; break;
      case 'r': *out++ = '\r'; break;
      case 't': *out++ = '\t'; break;
      case 'u': {
        std::uint32_t code_point = static_cast<std::uint32_t>(hex4(in));
        in += 4;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          const auto low = static_cast<std::uint32_t>(hex4(in + 2));
          in += 6;
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        }
        out = put_utf8(out, code_point);
        break;
      }
      default: *out++ = kind; break;  // '"', '\\' and '/'
    }
  }
  return static_cast<std::size_t>(out - text);
}

Result<Json> JsonReader::read(char* text, std::size_t size, int max_depth, JsonArena& arena) {
  JsonReader reader(text, size, max_depth, arena);
  // Most payloads need less arena than text; one chunk of that size is enough and untouched
  // pages cost nothing. The same holds for the stacks of open containers: reserved for the
  // largest they can be, they never move nor leave freed copies behind as they grow.
  arena.reserve(size / 2 + 1024);
  if (size > 65536) {
    reader.items_.reserve(size / 2);
    reader.members_.reserve(size / 6);
  }
  Json root;
  reader.skip_white_space();
  bool ok = reader.value(root);
  if (ok) {
    reader.skip_white_space();
    if (reader.p_ != reader.end_) ok = reader.fail("unexpected bytes after the JSON value");
  }
  if (!ok) {
    return vesk_tui_core::fail("parse error at byte " + std::to_string(reader.p_ - reader.begin_ + 1) + ": " + reader.error_);
  }
  return root;
}

bool JsonReader::fail(const char* why) {
  error_ = why;
  return false;
}

void JsonReader::skip_white_space() {
  char* p = p_;
  while (p < end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  p_ = p;
}

bool JsonReader::value(Json& out) {
  if (p_ >= end_) return fail("unexpected end of input");
  switch (*p_) {
    case '{': return object(out);
    case '[': return array(out);
    case '"': {
      char* text;
      std::uint32_t size;
      bool escaped;
      if (!string(text, size, escaped)) return false;
      out.kind_ = JsonKind::String;
      out.text_ = text;
      out.size_ = size;
      out.flags_ = escaped ? Json::ESCAPED : Json::PLAIN;
      return true;
    }
    case 't':
      out = Json::boolean(true);
      return literal("true", 4);
    case 'f':
      out = Json::boolean(false);
      return literal("false", 5);
    case 'n':
      out = Json();
      return literal("null", 4);
    default:
      if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number(out);
      return fail("expected a JSON value");
  }
}

bool JsonReader::literal(const char* word, std::size_t length) {
  if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) {
    return fail("invalid literal");
  }
  p_ += length;
  return true;
}

namespace {

// The first byte at or after `p` that a string must look at (a quote, a backslash, a control
// byte or a non-ASCII byte), or a position at most 7 bytes before `end` when none comes first.
[[gnu::always_inline]] inline char* skip_plain_bytes(char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes a step.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes from 0x80 up are negative, so "below 0x20" also finds non-ASCII.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                      _mm_cmplt_epi8(chunk, space));
    if (const int mask = _mm_movemask_epi8(stop); mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (const std::uint64_t mask = attention_mask(word)) return p + (__builtin_ctzll(mask) >> 3);
    p += 8;
  }
  return p;
}

}  // namespace

bool JsonReader::string(char*& text, std::uint32_t& size, bool& escaped) {
  // A local cursor: the loop below runs over most of the input's bytes, and a member would be
  // stored back on every step.
  char* p = p_ + 1;  // past the opening quote
  char* const start = p;
  char* const end = end_;
  escaped = false;
  while (true) {
    p = skip_plain_bytes(p, end);
    if (p >= end) {
      p_ = p;
      return fail("unterminated string");
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c >= 0x20 && c < 0x80 && c != '\\') {
      ++p;
      continue;
    }
    p_ = p;
    if (c == '\\') {
      escaped = true;
      if (!escape()) return false;
    } else if (c < 0x20) {
      return fail("control character in a string");
    } else if (!utf8_sequence()) {
      return false;
    }
    p = p_;
  }
  const std::size_t length = static_cast<std::size_t>(p - start);
  p_ = p;
  if (length > std::numeric_limits<std::uint32_t>::max()) return fail("string too long");
  p_ = p + 1;  // past the closing quote
  text = start;
  size = static_cast<std::uint32_t>(length);
  return true;
}

bool JsonReader::escape() {
  if (end_ - p_ < 2) return fail("unterminated string");
  switch (p_[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': p_ += 2; return true;
    case 'u': break;
    default: return fail("invalid escape");
  }
  if (end_ - p_ < 6) return fail("unterminated string");
  const int unit = hex4(p_ + 2);
  if (unit < 0) return fail("invalid \\u escape");
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone low surrogate escape");
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (end_ - p_ < 12 || p_[6] != '\\' || p_[7] != 'u') return fail("lone high surrogate escape");
    const int low = hex4(p_ + 8);
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate escape");
    p_ += 12;
    return true;
  }
  p_ += 6;
  return true;
}

bool JsonReader::utf8_sequence() {
  const auto* s = reinterpret_cast<const unsigned char*>(p_);
  const std::ptrdiff_t left = end_ - p_;
  const unsigned char lead = s[0];
  int length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlongs
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlongs
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return fail("ill-formed UTF-8");
  }
  if (left < length || s[1] < low || s[1] > high) return fail("ill-formed UTF-8");
  for (int i = 2; i < length; ++i) {
    if (!is_continuation(s[i])) return fail("ill-formed UTF-8");
  }
  p_ += length;
  return true;
}

bool JsonReader::number(Json& out) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ >= end_ || *p_ < '0' || *p_ > '9') return fail("invalid number");
  std::uint64_t magnitude = 0;
  bool too_large = false;
  if (*p_ == '0') {
    ++p_;
  } else {
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const std::size_t count = static_cast<std::size_t>(p_ - digits);
    if (count > 20) {
      too_large = true;
    } else {
      for (const char* d = digits; d < p_; ++d) {
        if (__builtin_mul_overflow(magnitude, 10, &magnitude) ||
            __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(*d - '0'), &magnitude)) {
          too_large = true;
          break;
        }
      }
    }
  }
  bool is_float = false;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') return fail("invalid number");
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    is_float = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') return fail("invalid number");
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    is_float = true;
  }
  if (!is_float && !too_large) {
    // "-0" is the integer zero, in the unsigned form like every integer that is not below zero.
    if (!negative || magnitude == 0) {
      out = Json::number(magnitude);
      return true;
    }
    constexpr std::uint64_t MIN_MAGNITUDE = std::uint64_t{1} << 63;
    if (magnitude <= MIN_MAGNITUDE) {
      out = Json::number(magnitude == MIN_MAGNITUDE ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(magnitude));
      return true;
    }
  }
  // Kept as text: most floats are only written out again, and their text usually is already the
  // shortest form (see the writer), so converting them would be wasted work.
  const std::size_t length = static_cast<std::size_t>(p_ - start);
  if (length > std::numeric_limits<std::uint32_t>::max()) return fail("number too long");
  out.kind_ = JsonKind::Float;
  out.flags_ = Json::FLOAT_TEXT;
  out.text_ = const_cast<char*>(start);
  out.size_ = static_cast<std::uint32_t>(length);
  return true;
}

bool JsonReader::array(Json& out) {
  if (++depth_ > max_depth_) return fail("nested too deep");
  ++p_;
  out = arena_.array();
  skip_white_space();
  if (p_ < end_ && *p_ == ']') {
    ++p_;
    --depth_;
    return true;
  }
  const std::size_t base = items_.size();
  while (true) {
    skip_white_space();
    Json item;
    if (!value(item)) return false;
    items_.push_back(item);
    skip_white_space();
    if (p_ >= end_) return fail("unterminated array");
    if (*p_ == ',') {
      ++p_;
      continue;
    }
    if (*p_ != ']') return fail("expected ',' or ']'");
    ++p_;
    break;
  }
  const std::size_t count = items_.size() - base;
  if (count > std::numeric_limits<std::uint32_t>::max()) return fail("array too long");
  out.items_ = static_cast<Json*>(arena_.allocate(sizeof(Json) * count));
  std::memcpy(static_cast<void*>(out.items_), items_.data() + base, sizeof(Json) * count);
  out.size_ = static_cast<std::uint32_t>(count);
  items_.resize(base);
  --depth_;
  return true;
}

bool JsonReader::object(Json& out) {
  if (++depth_ > max_depth_) return fail("nested too deep");
  ++p_;
  out = arena_.object();
  skip_white_space();
  if (p_ < end_ && *p_ == '}') {
    ++p_;
    --depth_;
    return true;
  }
  const std::size_t base = members_.size();
  while (true) {
    skip_white_space();
    if (p_ >= end_ || *p_ != '"') return fail("expected a member name");
    char* key;
    std::uint32_t key_size;
    bool escaped;
    if (!string(key, key_size, escaped)) return false;
    if (escaped) {
      // Keys are compared and sorted now, so they are decoded now, into the arena: the text
      // itself stays untouched until the whole read has succeeded.
      const Json copy = arena_.string(std::string_view(key, key_size));
      key = copy.text_;
      key_size = static_cast<std::uint32_t>(decode_json_escapes(key, key_size));
    }
    skip_white_space();
    if (p_ >= end_ || *p_ != ':') return fail("expected ':'");
    ++p_;
    skip_white_space();
    JsonMember member;
    member.key_ = key;
    member.key_size_ = key_size;
    member.position_ = static_cast<std::uint32_t>(members_.size() - base) | (escaped ? 0 : JsonMember::PLAIN_KEY);
    if (!value(member.value)) return false;
    members_.push_back(member);
    skip_white_space();
    if (p_ >= end_) return fail("unterminated object");
    if (*p_ == ',') {
      ++p_;
      continue;
    }
    if (*p_ != '}') return fail("expected ',' or '}'");
    ++p_;
    break;
  }
  if (members_.size() - base > std::numeric_limits<std::uint32_t>::max()) return fail("object too long");
  if (place_small_object(base, out)) {
    members_.resize(base);
    --depth_;
    return true;
  }
  sort_members(base);
  const std::size_t count = members_.size() - base;
  JsonMember* placed = place_members(base, count);
  auto** index = reinterpret_cast<JsonMember**>(placed + count);
  for (std::size_t i = 0; i < count; ++i) index[i] = placed + i;
  out.members_ = index;
  out.size_ = static_cast<std::uint32_t>(count);
  members_.resize(base);
  --depth_;
  return true;
}

// Copies the `count` members from `base` on to the arena, in the order they now have, followed
// by room for the list of their addresses that the object keeps in key order.
JsonMember* JsonReader::place_members(std::size_t base, std::size_t count) {
  auto* placed = static_cast<JsonMember*>(arena_.allocate((sizeof(JsonMember) + sizeof(JsonMember*)) * count));
  for (std::size_t i = 0; i < count; ++i) placed[i] = members_[base + i];
  return placed;
}

// Most objects are small and hold each key once: their members are ordered through a list of
// one-byte indexes and copied to the arena once, in input order, with their addresses listed in
// key order. False (nothing done) for an object of more than 16 members or with a repeated key,
// which sort_members handles.
bool JsonReader::place_small_object(std::size_t base, Json& out) {
  const JsonMember* members = members_.data() + base;
  const std::size_t count = members_.size() - base;
  if (count > 16) return false;
  std::uint8_t order[16];
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t j = i;
    while (j > 0 && key_less(members[i], members[order[j - 1]])) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = static_cast<std::uint8_t>(i);
  }
  for (std::size_t i = 1; i < count; ++i) {
    const std::string_view key = members[order[i]].key();
    const std::string_view before = members[order[i - 1]].key();
    if (key.size() == before.size() && (key.empty() || key[0] == before[0]) && key == before) return false;
  }
  JsonMember* placed = place_members(base, count);
  auto** index = reinterpret_cast<JsonMember**>(placed + count);
  for (std::size_t i = 0; i < count; ++i) index[i] = placed + order[i];
  out.members_ = index;
  out.size_ = static_cast<std::uint32_t>(count);
  return true;
}

// Sorts the members from `base` on by key, keeps the last of each repeated key, and numbers the
// survivors' input positions without gaps.
void JsonReader::sort_members(std::size_t base) {
  JsonMember* first = members_.data() + base;
  JsonMember* last = members_.data() + members_.size();
  if (last - first <= 16) {
    for (JsonMember* i = first + 1; i < last; ++i) {
      JsonMember moving = *i;
      JsonMember* j = i;
      while (j > first && key_less(moving, *(j - 1))) {
        *j = *(j - 1);
        --j;
      }
      *j = moving;
    }
  } else {
    std::sort(first, last, key_less);
  }
  JsonMember* kept = first;
  bool dropped = false;
  for (JsonMember* m = first; m < last; ++m) {
    if (m + 1 < last && m[1].key() == m->key()) {
      dropped = true;
      continue;
    }
    *kept++ = *m;
  }
  members_.resize(base + static_cast<std::size_t>(kept - first));
  if (!dropped) return;
  std::vector<JsonMember*> by_position;
  by_position.reserve(members_.size() - base);
  for (std::size_t i = base; i < members_.size(); ++i) by_position.push_back(&members_[i]);
  std::sort(by_position.begin(), by_position.end(),
            [](const JsonMember* a, const JsonMember* b) { return a->input_position() < b->input_position(); });
  for (std::size_t rank = 0; rank < by_position.size(); ++rank) {
    by_position[rank]->position_ = static_cast<std::uint32_t>(rank) | (by_position[rank]->position_ & JsonMember::PLAIN_KEY);
  }
}

}  // namespace vesk_tui_core
