/*
 * Hashes a byte string in one OpenSSL call and, for the text form, spells the raw digest out in
 * hexadecimal.
 */
#include "platform/crypto/Sha256.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace lanternfly::platform {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // Fails only when OpenSSL cannot allocate its context.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return digest;
}

std::string sha256Hex(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : sha256(bytes)) {
    // High half first: the byte 0x0A gives "0a", so 32 bytes fill the 64 characters reserved.
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

} // namespace lanternfly::platform
