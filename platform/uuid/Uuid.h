#pragma once
// A 128-bit random (version 4) identifier with its standard text forms.
//
// A plain value: copy it, compare it, use it from any thread.

#include <array>
#include <cstdint>
#include <string>

namespace lanternfly::platform {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // A new random identifier from the kernel's random source.
  static Uuid random();

  // 36 characters: hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by
  // hyphens, upper-case unless `lowerCase`.
  std::string text(bool lowerCase = false) const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

} // namespace lanternfly::platform
