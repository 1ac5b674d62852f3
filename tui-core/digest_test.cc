/*
 * Checks the hashing and encoding helpers against fixed vectors, and the table-driven Base64
 * encoder also against libsodium's encoder as a second implementation.
 */
#include "tui-core/digest.h"

#include <gtest/gtest.h>
#include <sodium/utils.h>

namespace vesk_tui_core {
namespace {

std::string sha256_hex(std::string_view s) {
  auto d = sha256(s);
  return hex_lower(d.data(), d.size());
}

TEST(Sha256, MatchesFipsVectors) {
  // FIPS 180-4 examples, "abc" and the empty message.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 56 bytes: with the padding byte and the 8-byte length this needs 65, so it spills into a
  // second 64-byte block.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Base64, MatchesRfc4648Vectors) {
  // RFC 4648, section 10.
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
}

TEST(Base64, AgreesWithLibsodiumOnEveryByteValueAndLength) {
  std::string bytes;
  for (int i = 0; i < 259; ++i) {
    // 37 is odd, so the first 256 steps give 256 different byte values. Lengths 1 to 259 meet each
    // remainder modulo 3, and so each padding form.
    bytes.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    std::string expected(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(expected.data(), expected.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length macro counts the terminating NUL, which base64_encode does not return.
    expected.resize(expected.size() - 1);
    ASSERT_EQ(base64_encode(bytes), expected) << "length " << bytes.size();
  }
}

}  // namespace
}  // namespace vesk_tui_core
