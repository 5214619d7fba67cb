/*
 * Fills 16 bytes from getrandom, or from std::random_device if that falls short, and formats them
 * as a UUID.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/RandomUuid.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

#include <sys/random.h>

namespace lanternfly {

std::string randomUuid() {
  std::array<uint8_t, 16> b{};
  if (::getrandom(b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) {
    std::random_device rd;
    for (auto& x : b) {
      x = static_cast<uint8_t>(rd());
    }
  }
  // The high four bits hold the version: 0xAB becomes 0x4B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits hold the variant, binary 10: 0xFF becomes 0xBF.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

} // namespace lanternfly
