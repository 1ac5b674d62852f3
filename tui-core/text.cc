/*
 * Reads UTF-8 one character at a time and builds validation, repair, trimming, cutting and
 * escaping on that. decode_utf8 is the shared step: it yields a character and its byte length, or
 * INVALID with length 1, so a loop that adds the length always moves forward. The two escaping
 * functions share append_escaped and differ in the quotes around the text and in how they treat
 * quotes and backslashes. utf8_prefix and has_control_character look at raw bytes instead of
 * decoding. No state is kept between calls.
 */
#include "tui-core/text.h"

#include <utf8proc.h>

#include <cstdint>

namespace vesk_tui_core {
namespace {

// Lies above U+10FFFF, so it cannot be mistaken for a decoded character.
constexpr char32_t INVALID = 0xFFFFFFFF;

// Decodes one well-formed UTF-8 character at `text[i]`; returns INVALID and len 1 otherwise.
char32_t decode_utf8(std::string_view text, std::size_t i, std::size_t& len) {
  // Does no bounds check, so each branch must test `left` before it reads past the first byte.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const std::size_t left = text.size() - i;
  const unsigned char c0 = b(0);
  len = 1;
  if (c0 < 0x80) return c0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. For C3 A9
  // the result is (0x03 << 6) | 0x29 = 0xE9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (left < 2 || (b(1) & 0xC0) != 0x80) return INVALID;
    len = 2;
    return (char32_t(c0 & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (left < 3) return INVALID;
    const unsigned char c1 = b(1);
    // After 0xE0 a second byte below 0xA0 would be an overlong form of something under U+0800;
    // after 0xED one above 0x9F would encode a surrogate.
    const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi || (b(2) & 0xC0) != 0x80) return INVALID;
    len = 3;
    return (char32_t(c0 & 0x0F) << 12) | (char32_t(c1 & 0x3F) << 6) | (b(2) & 0x3F);
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (left < 4) return INVALID;
    const unsigned char c1 = b(1);
    // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would pass
    // U+10FFFF.
    const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || (b(2) & 0xC0) != 0x80 || (b(3) & 0xC0) != 0x80) return INVALID;
    len = 4;
    return (char32_t(c0 & 0x07) << 18) | (char32_t(c1 & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
           (b(3) & 0x3F);
  }
  return INVALID;
}

// Expects a valid character, since nothing is checked here. U+0301 takes the two-byte branch and
// gives 0xCC 0x81.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_printable(char32_t c) {
  // The plain space is in category ZS, which the switch refuses, so it has to be let through
  // first.
  if (c == U' ') return true;
  const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
  switch (p->category) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      break;
  }
  // Combining characters would attach to the quote or the previous escape.
  return p->boundclass != UTF8PROC_BOUNDCLASS_EXTEND;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII fast path: most payload bytes are ASCII.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    if (decode_utf8(bytes, i, len) == INVALID) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len;
    if (decode_utf8(bytes, i, len) == INVALID) {
      // One replacement per refused byte, since a failed decode advances by one: ED A0 80 becomes
      // three U+FFFD.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len;
    char32_t c = decode_utf8(text, begin, len);
    // An ill-formed byte counts as content and ends the trimming.
    if (c == INVALID || !is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    char32_t c = decode_utf8(text, start, len);
    // The length check catches stray continuation bytes. In "a \x80" the step back lands on the
    // space, whose single byte does not reach `end`, so nothing is trimmed.
    if (c == INVALID || start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  // Besides being a shortcut, this guarantees that text[end] exists below.
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // text[end] is the first byte dropped; back off while it continues a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

namespace {

// Appends `text` as the debug form shows it, without its quotes; the backslash and the double
// quote are escaped only when `escape_quotes`.
void append_escaped(std::string_view text, bool escape_quotes, std::string& out) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len;
    char32_t c = decode_utf8(text, i, len);
    if (c == INVALID) c = 0xFFFD;
    // Must come before the switch, which would escape both characters.
    if (!escape_quotes && (c == U'\\' || c == U'"')) {
      out += static_cast<char>(c);
      i += len;
      continue;
    }
    switch (c) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_printable(c)) {
          append_utf8(out, c);
        } else {
          out += "\\u{";
          bool started = false;
          // Six hex digits reach U+10FFFF. Leading zeros are skipped, and shift 0 always writes a
          // digit: 0x1b gives 1b.
          for (int shift = 20; shift >= 0; shift -= 4) {
            unsigned digit = (c >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
              out += HEX_DIGITS[digit];
              started = true;
            }
          }
          out += '}';
        }
    }
    i += len;
  }
}

}  // namespace

std::string debug_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(text, true, out);
  out += '"';
  return out;
}

std::string escape_unprintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(text, false, out);
  return out;
}

// C0 controls and DEL are single bytes; C1 controls (U+0080 to U+009F) are 0xC2 0x80..0x9F.
bool has_control_character(std::string_view text) {
  // Scanning bytes is enough in valid UTF-8, where values below 0x80 never occur inside a longer
  // character and 0xC2 is only a first byte. C2 A0, the no-break space, is not a control.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace vesk_tui_core
