/*
 * Makes a UUID from 16 bytes: fillRandom() fetches them from the kernel, then make() overwrites
 * the bits the format fixes and prints the result as hexadecimal. When the kernel gives no random
 * bytes it throws rather than return a predictable identifier.
 */
#include "analytics/Uuid.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <sys/random.h>

namespace lanternfly::Uuid {

namespace {

void fillRandom(std::array<uint8_t, 16>& bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    // The call may deliver fewer bytes than asked, so each round continues where the last one
    // stopped.
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("no random source for a UUID");
    }
    filled += static_cast<size_t>(n);
  }
}

} // namespace

std::string make() {
  std::array<uint8_t, 16> b{};
  fillRandom(b);
  // The mask keeps the low four bits: 0xAB becomes 0x4B. For b[8] only the top two bits are fixed:
  // 0xFF becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Each byte prints two digits, so these hyphens follow digits 8, 12, 16 and 20; 32 digits and
    // 4 hyphens fill the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(digits[b[i] >> 4]);
    text.push_back(digits[b[i] & 0x0F]);
  }
  return text;
}

} // namespace lanternfly::Uuid
