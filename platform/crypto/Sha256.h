#pragma once
// SHA-256 digests (through OpenSSL).
//
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lanternfly::platform {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

// 64 lower-case hexadecimal digits, two per byte, leading zeros kept.
std::string sha256Hex(std::string_view bytes);

} // namespace lanternfly::platform
