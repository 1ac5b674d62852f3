#include <charconv>
#include <cmath>
#include <cstring>

#include "tui-core/json/json.h"

namespace vesk_tui_core {
namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// The high bit of each of the eight bytes (little-endian) that must be escaped: a quote, a
// backslash or a control byte. Bits above the lowest may be false positives (a borrow carries
// upwards), the lowest one never is.
inline std::uint64_t escape_mask(std::uint64_t word) {
  const std::uint64_t control = (word - ONES * 0x20) & ~word;
  const std::uint64_t quote = word ^ (ONES * '"');
  const std::uint64_t backslash = word ^ (ONES * '\\');
  return (control | ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash)) & HIGHS;
}

void write_string(std::string_view s, std::string& out) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  const char* run = s.data();  // start of the pending unescaped run
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t mask = escape_mask(word);
      if (mask == 0) {
        p += 8;
        continue;
      }
      p += __builtin_ctzll(mask) >> 3;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    run = ++p;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

void write_double(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  // A float must never read back as an integer.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <typename Int>
void write_integer(Int v, std::string& out) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// Scalars and strings; false for containers, which the two layouts write differently.
bool write_scalar(const Json& value, std::string& out) {
  switch (value.kind()) {
    case JsonKind::Null: out += "null"; return true;
    case JsonKind::Boolean: out += value.as_boolean() ? "true" : "false"; return true;
    case JsonKind::Unsigned: write_integer(value.as_unsigned(), out); return true;
    case JsonKind::Negative: write_integer(value.as_negative(), out); return true;
    case JsonKind::Float: write_double(value.as_float(), out); return true;
    case JsonKind::String: write_string(value.str(), out); return true;
    case JsonKind::Array:
    case JsonKind::Object: return false;
  }
  return false;
}

void write_newline(std::string& out, std::string_view indent, int depth) {
  out += '\n';
  for (int i = 0; i < depth; ++i) out += indent;
}

void write_indented_at(const Json& value, std::string& out, std::string_view indent, int depth) {
  if (write_scalar(value, out)) return;
  if (value.size() == 0) {
    out += value.is_array() ? "[]" : "{}";
    return;
  }
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& item : value.items()) {
      if (!first) out += ',';
      first = false;
      write_newline(out, indent, depth + 1);
      write_indented_at(item, out, indent, depth + 1);
    }
    write_newline(out, indent, depth);
    out += ']';
    return;
  }
  out += '{';
  bool first = true;
  for (const JsonMember* member : members_in_input_order(value)) {
    if (!first) out += ',';
    first = false;
    write_newline(out, indent, depth + 1);
    write_string(member->key(), out);
    out += ": ";
    write_indented_at(member->value, out, indent, depth + 1);
  }
  write_newline(out, indent, depth);
  out += '}';
}

}  // namespace

void write_compact(const Json& value, std::string& out) {
  if (write_scalar(value, out)) return;
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& item : value.items()) {
      if (!first) out += ',';
      first = false;
      write_compact(item, out);
    }
    out += ']';
    return;
  }
  out += '{';
  bool first = true;
  for (const JsonMember& member : value.members()) {
    if (!first) out += ',';
    first = false;
    write_string(member.key(), out);
    out += ':';
    write_compact(member.value, out);
  }
  out += '}';
}

std::string to_compact(const Json& value) {
  std::string out;
  write_compact(value, out);
  return out;
}

void write_indented(const Json& value, std::string& out, std::string_view indent) {
  write_indented_at(value, out, indent, 0);
}

}  // namespace vesk_tui_core
