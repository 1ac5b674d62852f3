#include "tui-core/json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "tui-core/json/json_bytes.h"

namespace vesk_tui_core {
namespace {

using json_bytes::escape_mask;

// Tokens go into a buffer on the stack and reach the string a block at a time: one string call
// per 16 KiB instead of one per token.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { flush(); }

  void put(char c) {
    if (at_ == end_) flush();
    *at_++ = c;
  }
  void put(std::string_view text) {
    if (static_cast<std::size_t>(end_ - at_) < text.size()) {
      flush();
      if (text.size() > sizeof buffer_ / 2) {
        out_.append(text);
        return;
      }
    }
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  // Room for `bytes` written straight through the returned pointer, then commit(bytes used).
  char* room(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - at_) < bytes) flush();
    return at_;
  }
  void commit(char* until) { at_ = until; }

 private:
  void flush() {
    out_.append(buffer_, static_cast<std::size_t>(at_ - buffer_));
    at_ = buffer_;
  }

  std::string& out_;
  char buffer_[16384];
  char* at_ = buffer_;
  char* const end_ = buffer_ + sizeof buffer_;
};

// A text known to need no escaping goes out in one copy.
void write_plain_string(std::string_view s, Sink& out) {
  if (s.size() > 4096) {
    out.put('"');
    out.put(s);
    out.put('"');
    return;
  }
  char* at = out.room(s.size() + 2);
  *at++ = '"';
  std::memcpy(at, s.data(), s.size());
  at += s.size();
  *at++ = '"';
  out.commit(at);
}

void write_string(std::string_view s, Sink& out) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.put('"');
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
    out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
    run = ++p;
    switch (c) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\b': out.put("\\b"); break;
      case '\f': out.put("\\f"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        out.put(std::string_view(escaped, sizeof escaped));
      }
    }
  }
  out.put(std::string_view(run, static_cast<std::size_t>(end - run)));
  out.put('"');
}

void write_double(double d, Sink& out) {
  if (!std::isfinite(d)) {
    out.put("null");
    return;
  }
  char* at = out.room(64);
  const auto r = std::to_chars(at, at + 62, d);
  const std::string_view text(at, static_cast<std::size_t>(r.ptr - at));
  char* end = r.ptr;
  // A float must never read back as an integer.
  if (text.find_first_of(".e") == std::string_view::npos) {
    *end++ = '.';
    *end++ = '0';
  }
  out.commit(end);
}

// True when `text`, a float's text as read, is already the shortest form the writer would give:
// a plain decimal with a fraction that ends in a non-zero digit, at most 15 significant digits
// (so no shorter decimal reads back to the same double) and no longer than its exponent form
// (which would be chosen instead). Anything else is converted and written anew.
bool is_shortest_decimal(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  const std::size_t integer_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::size_t integer_digits = i - integer_start;
  if (integer_digits == 0 || i >= text.size() || text[i] != '.') return false;
  const std::size_t fraction_start = ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i != text.size() || i == fraction_start || text[i - 1] == '0') return false;
  // Significant digits and the decimal exponent of the first one.
  std::size_t first = integer_start;
  while (first < text.size() && (text[first] == '0' || text[first] == '.')) ++first;
  std::size_t significant = 0;
  for (std::size_t k = first; k < text.size(); ++k) significant += text[k] != '.';
  if (significant == 0 || significant > 15) return false;
  const long exponent = first < fraction_start ? static_cast<long>(fraction_start - 1 - first) - 1
                                               : -static_cast<long>(first - fraction_start + 1);
  const long magnitude = exponent < 0 ? -exponent : exponent;
  const std::size_t exponent_digits = magnitude >= 100 ? 3 : 2;
  const std::size_t exponent_form =
      (negative ? 1 : 0) + 1 + (significant > 1 ? significant : 0) + 2 + exponent_digits;
  return text.size() <= exponent_form;
}

template <typename Int>
void write_integer(Int v, Sink& out) {
  char* at = out.room(24);
  out.commit(std::to_chars(at, at + 24, v).ptr);
}

// Scalars and strings; false for containers, which the two layouts write differently.
bool write_scalar(const Json& value, Sink& out) {
  switch (value.kind()) {
    case JsonKind::Null: out.put("null"); return true;
    case JsonKind::Boolean: out.put(value.as_boolean() ? "true" : "false"); return true;
    case JsonKind::Unsigned: write_integer(value.as_unsigned(), out); return true;
    case JsonKind::Negative: write_integer(value.as_negative(), out); return true;
    case JsonKind::Float:
      if (const std::string_view text = value.float_text(); !text.empty() && is_shortest_decimal(text)) {
        out.put(text);
      } else {
        write_double(value.as_float(), out);
      }
      return true;
    case JsonKind::String:
      if (value.is_plain_text()) {
        write_plain_string(value.str(), out);
      } else {
        write_string(value.str(), out);
      }
      return true;
    case JsonKind::Array:
    case JsonKind::Object: return false;
  }
  return false;
}

// Writes each element of `range` with `write`, a comma between two.
template <typename Range, typename Write>
void write_separated(const Range& range, Sink& out, Write write) {
  bool first = true;
  for (const auto& element : range) {
    if (!first) out.put(',');
    first = false;
    write(element);
  }
}

void write_compact_to(const Json& value, Sink& out) {
  if (write_scalar(value, out)) return;
  if (value.is_array()) {
    out.put('[');
    write_separated(value.items(), out, [&](const Json& item) { write_compact_to(item, out); });
    out.put(']');
    return;
  }
  out.put('{');
  write_separated(value.members(), out, [&](const JsonMember& member) {
    if (member.key_is_plain_text()) {
      write_plain_string(member.key(), out);
    } else {
      write_string(member.key(), out);
    }
    out.put(':');
    write_compact_to(member.value, out);
  });
  out.put('}');
}

void write_newline(Sink& out, std::string_view indent, int depth) {
  out.put('\n');
  for (int i = 0; i < depth; ++i) out.put(indent);
}

void write_indented_to(const Json& value, Sink& out, std::string_view indent, int depth) {
  if (write_scalar(value, out)) return;
  if (value.size() == 0) {
    out.put(value.is_array() ? "[]" : "{}");
    return;
  }
  if (value.is_array()) {
    out.put('[');
    write_separated(value.items(), out, [&](const Json& item) {
      write_newline(out, indent, depth + 1);
      write_indented_to(item, out, indent, depth + 1);
    });
    write_newline(out, indent, depth);
    out.put(']');
    return;
  }
  out.put('{');
  write_separated(members_in_input_order(value), out, [&](const JsonMember* member) {
    write_newline(out, indent, depth + 1);
    write_string(member->key(), out);
    out.put(": ");
    write_indented_to(member->value, out, indent, depth + 1);
  });
  write_newline(out, indent, depth);
  out.put('}');
}

}  // namespace

void write_compact(const Json& value, std::string& out) {
  Sink sink(out);
  write_compact_to(value, sink);
}

std::string to_compact(const Json& value) {
  std::string out;
  write_compact(value, out);
  return out;
}

void write_indented(const Json& value, std::string& out, std::string_view indent) {
  Sink sink(out);
  write_indented_to(value, sink, indent, 0);
}

}  // namespace vesk_tui_core
