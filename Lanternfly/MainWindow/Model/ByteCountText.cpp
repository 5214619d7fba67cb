/*
 * Turns a byte count into short text by dividing by 1000 until the rounded number fits its unit.
 * For 262,144,001 bytes, 262144 KB is too large, so the value becomes 262.144001 and is printed
 * with one decimal as "262.1 MB".
 */
#include "Lanternfly/MainWindow/Model/ByteCountText.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace lanternfly {

namespace {

struct Unit {
  const char* name;
  int decimals;
};

constexpr std::array<Unit, 6> units = {{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

std::string withoutTrailingZeros(std::string number) {
  // A whole number must keep its zeros, or "300" would become "3".
  if (number.find('.') == std::string::npos) return number;
  while (number.back() == '0') number.pop_back();
  if (number.back() == '.') number.pop_back();
  return number;
}

} // namespace

std::string fileByteCountText(int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  const std::string sign = bytes < 0 ? "-" : "";
  // Converted before the sign is dropped, because the smallest int64_t has no positive counterpart
  // in that type.
  const double magnitude = std::fabs(static_cast<double>(bytes));
  if (magnitude < 1000) {
    const auto whole = static_cast<long long>(magnitude);
    return sign + std::to_string(whole) + (whole == 1 ? " byte" : " bytes");
  }
  double value = magnitude / 1000;
  for (size_t i = 0; i < units.size(); ++i) {
    const double scale = std::pow(10.0, units[i].decimals);
    const double rounded = std::round(value * scale) / scale;
    // 999,999 bytes rounds to 1000 KB: that reads as the next unit.
    if (rounded >= 1000 && i + 1 < units.size()) {
      // The unrounded value is carried on, so rounding errors do not add up from unit to unit.
      value /= 1000;
      continue;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", units[i].decimals, rounded);
    return sign + withoutTrailingZeros(text) + " " + units[i].name;
  }
  return sign + "?";
}

} // namespace lanternfly
