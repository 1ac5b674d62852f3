#include "tui-core/digest.h"

#include <sodium/crypto_hash_sha256.h>
#include <sodium/utils.h>

namespace vesk_tui_core {

// libsodium's SHA-256 is portable C with no run-time CPU dispatch, so it needs no sodium_init()
// (which would cost a process start extra system calls).
Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

std::string hex_lower(const std::uint8_t* bytes, std::size_t size) {
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

// A table encoder: libsodium's constant-time one is several times slower, and nothing secret is
// encoded here (the payload is redacted before it leaves).
std::string base64_encode(std::string_view bytes) {
  static constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.resize((n + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    *o++ = BASE64_ALPHABET[v >> 18];
    *o++ = BASE64_ALPHABET[(v >> 12) & 63];
    *o++ = BASE64_ALPHABET[(v >> 6) & 63];
    *o++ = BASE64_ALPHABET[v & 63];
  }
  if (i < n) {
    std::uint32_t v = std::uint32_t(in[i]) << 16;
    if (i + 1 < n) v |= std::uint32_t(in[i + 1]) << 8;
    *o++ = BASE64_ALPHABET[v >> 18];
    *o++ = BASE64_ALPHABET[(v >> 12) & 63];
    *o++ = i + 1 < n ? BASE64_ALPHABET[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

}  // namespace vesk_tui_core
