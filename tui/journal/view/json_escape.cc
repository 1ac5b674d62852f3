#include "tui/journal/view/json_escape.h"

#include <utf8proc.h>

namespace vesk_tui_journal {
namespace {

bool acts_on_a_terminal(utf8proc_int32_t c) {
  if (c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  switch (utf8proc_get_property(c)->category) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX_DIGITS[(unit >> shift) & 0xF];
}

}  // namespace

std::string escape_json_unprintable(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  std::size_t i = 0;
  while (i < json.size()) {
    if (static_cast<unsigned char>(json[i]) < 0x7F) {
      out += json[i++];
      continue;
    }
    utf8proc_int32_t c = -1;
    const utf8proc_ssize_t len =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(json.data() + i),
                         static_cast<utf8proc_ssize_t>(json.size() - i), &c);
    if (len <= 0) {  // not UTF-8, which a JSON text never is: left as it is
      out += json[i++];
      continue;
    }
    const std::size_t size = static_cast<std::size_t>(len);
    if (!acts_on_a_terminal(c)) {
      out.append(json.substr(i, size));
    } else if (c < 0x10000) {
      append_u_escape(out, static_cast<unsigned>(c));
    } else {
      const unsigned above = static_cast<unsigned>(c) - 0x10000;
      append_u_escape(out, 0xD800 + (above >> 10));
      append_u_escape(out, 0xDC00 + (above & 0x3FF));
    }
    i += size;
  }
  return out;
}

}  // namespace vesk_tui_journal
