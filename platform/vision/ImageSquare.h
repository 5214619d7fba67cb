#pragma once
// A square part of an image, in the image's pixels (top-left origin). It may
// reach past the image; what lies outside is black to whoever looks at it.

#include <algorithm>

namespace lanternfly::platform {

struct ImageSquare {
  float left = 0;
  float top = 0;
  float side = 0;

  // The square centred on a width x height image whose side is the image's
  // long side over `fraction` (1: the whole image with a border on its short
  // sides; below 1 a wider border all round).
  static ImageSquare around(int width, int height, float fraction = 1.0f) {
    const float side = static_cast<float>(std::max(width, height)) / std::clamp(fraction, 0.01f, 1.0f);
    return {(static_cast<float>(width) - side) / 2, (static_cast<float>(height) - side) / 2, side};
  }
  friend bool operator==(const ImageSquare&, const ImageSquare&) = default;
};

} // namespace lanternfly::platform
