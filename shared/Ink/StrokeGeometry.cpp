#include "shared/Ink/StrokeGeometry.h"

#include <cstdint>

namespace lanternfly::StrokeGeometry {

std::vector<Point> smoothPolyline(const std::vector<Point>& points, int iterations) {
  if (iterations < 1 || points.size() < 3) {
    return points;
  }
  std::vector<Point> current = points;
  std::vector<Point> next;
  for (int pass = 0; pass < iterations; ++pass) {
    const size_t n = current.size();
    next.clear();
    next.reserve(2 * n - 2);
    next.push_back(current.front());
    for (size_t i = 0; i + 1 < n; ++i) {
      const Point& a = current[i];
      const Point& b = current[i + 1];
      if (i > 0) {
        next.push_back({0.75 * a[0] + 0.25 * b[0], 0.75 * a[1] + 0.25 * b[1]});
      }
      if (i + 2 < n) {
        next.push_back({0.25 * a[0] + 0.75 * b[0], 0.25 * a[1] + 0.75 * b[1]});
      }
    }
    next.push_back(current.back());
    current.swap(next);
  }
  return current;
}

std::array<float, 4> parseHexColor(std::string_view text) {
  constexpr std::array<float, 4> white{1, 1, 1, 1};
  if (!text.empty() && text.front() == '#') {
    text.remove_prefix(1);
  }
  if (text.size() != 6 && text.size() != 8) {
    return white;
  }
  uint32_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) {
      return white;
    }
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  if (text.size() == 6) {
    value = (value << 8) | 0xff;
  }
  auto byte = [&](int shift) { return static_cast<float>((value >> shift) & 0xff) / 255.0f; };
  return {byte(24), byte(16), byte(8), byte(0)};
}

} // namespace lanternfly::StrokeGeometry
