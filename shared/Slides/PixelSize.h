#pragma once

namespace lanternfly {

// A size in pixels (fractions allowed, as callers compute them).
struct PixelSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

} // namespace lanternfly
