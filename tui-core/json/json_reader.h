#pragma once

#include <cstddef>
#include <vector>

#include "tui-core/error.h"
#include "tui-core/json/json.h"

namespace vesk_tui_core {

// The strict one-pass reader behind JsonDocument::read. Strings without escapes become views into
// the text; strings with escapes are checked now and decoded in place on first use; object
// members are listed in key order as each object closes, the last of repeated keys kept.
class JsonReader {
 public:
  // Reads `size` bytes at `text`; never reads outside them and never writes them.
  static Result<Json> read(char* text, std::size_t size, int max_depth, JsonArena& arena);

 private:
  JsonReader(char* text, std::size_t size, int max_depth, JsonArena& arena)
      : begin_(text), p_(text), end_(text + size), max_depth_(max_depth), arena_(arena) {}

  bool value(Json& out);
  bool array(Json& out);
  bool object(Json& out);
  bool string(char*& text, std::uint32_t& size, bool& escaped);
  bool escape();
  bool utf8_sequence();
  bool number(Json& out);
  bool literal(const char* word, std::size_t length);
  void skip_white_space();
  bool fail(const char* why);
  void sort_members(std::size_t base);
  JsonMember* place_members(std::size_t base, std::size_t count);
  bool place_small_object(std::size_t base, Json& out);

  char* begin_;
  char* p_;
  char* end_;
  int max_depth_;
  int depth_ = 0;
  JsonArena& arena_;
  std::vector<Json> items_;
  std::vector<JsonMember> members_;
  const char* error_ = nullptr;
};

// The value of a JSON number text the reader accepted: an underflow reads as zero and a number
// beyond the double range as an infinity, each with its sign.
double json_float_value(std::string_view text);

// Decodes, in place, the escapes of a string's text that the reader has already checked; returns
// the decoded length, never more than `size`.
std::size_t decode_json_escapes(char* text, std::size_t size);

}  // namespace vesk_tui_core
