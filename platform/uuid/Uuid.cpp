/*
 * Fills sixteen bytes from the kernel, stamps the version and variant bits over them, and formats
 * any such value as hyphenated hexadecimal.
 */
#include "platform/uuid/Uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace lanternfly::platform {

Uuid Uuid::random() {
  Uuid uuid;
  size_t filled = 0;
  while (filled < uuid.bytes.size()) {
    // A call may deliver fewer bytes than asked, so each one continues where the last stopped.
    ssize_t n = getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("Uuid::random: the kernel's random source failed");
    }
    filled += static_cast<size_t>(n);
  }
  // Keeps the low four random bits: 0xff becomes 0x4f here, and 0xbf in byte 8 below.
  uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0f) | 0x40); // version 4
  uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
  return uuid;
}

std::string Uuid::text(bool lowerCase) const {
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out.push_back('-');
    }
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0f]);
  }
  return out;
}

} // namespace lanternfly::platform
