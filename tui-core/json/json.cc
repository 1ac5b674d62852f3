#include "tui-core/json/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vesk_tui_core {
namespace {

// Rejects what the underlying parser would let through: a byte-order mark (it skips one), a NUL
// byte (it may stop there) and nesting deeper than `max_depth` (it has no limit). The depth
// count is exact for valid JSON, so no valid text within the limit is refused here.
const char* precheck(std::string_view text, int max_depth) {
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    return "syntax error: byte-order mark before the JSON value";
  }
  int depth = 0;
  bool in_string = false;
  const char* p = text.data();
  const char* end = p + text.size();
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '\0') return "syntax error: NUL byte in JSON text";
    if (in_string) {
      if (c == '\\') {
        if (p + 1 < end && p[1] == '\0') return "syntax error: NUL byte in JSON text";
        ++p;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) {
          return max_depth == MAX_JSON_DEPTH ? "syntax error: JSON nested deeper than 127 levels"
                                             : "syntax error: JSON nested deeper than the limit";
        }
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return nullptr;
}

std::string strip_exception_tag(const char* what) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  std::string_view s(what);
  if (!s.empty() && s.front() == '[') {
    auto close = s.find("] ");
    if (close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  return std::string(s);
}

void write_string(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void write_double(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  // A float must never read back as an integer.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <typename Int>
void write_integer(Int v, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

enum class NumberForm { kNone, kUnsigned, kNegative, kFloat };

NumberForm number_form(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_unsigned: return NumberForm::kUnsigned;
    case Json::value_t::number_integer:
      return v.get_ref<const Json::number_integer_t&>() >= 0 ? NumberForm::kUnsigned : NumberForm::kNegative;
    case Json::value_t::number_float: return NumberForm::kFloat;
    default: return NumberForm::kNone;
  }
}

}  // namespace

Result<Json> parse_json(std::string_view text, int max_depth) {
  if (const char* problem = precheck(text, max_depth)) return fail(problem);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(strip_exception_tag(e.what()));
  }
}

std::optional<Json> try_parse_json(std::string_view text, int max_depth) {
  if (precheck(text, max_depth) != nullptr) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

void write_compact(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_unsigned: write_integer(value.get<Json::number_unsigned_t>(), out); break;
    case Json::value_t::number_integer: write_integer(value.get<Json::number_integer_t>(), out); break;
    case Json::value_t::number_float: write_double(value.get<double>(), out); break;
    case Json::value_t::string: write_string(value.get_ref<const std::string&>(), out); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        write_compact(item, out);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        write_string(key, out);
        out += ':';
        write_compact(item, out);
      }
      out += '}';
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
  }
}

std::string to_compact(const Json& value) {
  std::string out;
  write_compact(value, out);
  return out;
}

bool json_equal(const Json& a, const Json& b) {
  const NumberForm fa = number_form(a);
  const NumberForm fb = number_form(b);
  if (fa != NumberForm::kNone || fb != NumberForm::kNone) {
    if (fa != fb) return false;
    switch (fa) {
      case NumberForm::kUnsigned: return json_as_u64(a) == json_as_u64(b);
      case NumberForm::kNegative: return a.get<std::int64_t>() == b.get<std::int64_t>();
      case NumberForm::kFloat: return a.get<double>() == b.get<double>();
      case NumberForm::kNone: break;
    }
    return false;
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !json_equal(ia.value(), ib.value())) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

const Json* json_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> json_as_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace vesk_tui_core
