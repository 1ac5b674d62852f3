#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk_tui_core {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) of `bytes`.
Sha256Digest sha256(std::string_view bytes);

// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string hex_lower(const std::uint8_t* bytes, std::size_t size);

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::string_view bytes);

}  // namespace vesk_tui_core
