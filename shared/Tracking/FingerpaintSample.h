#pragma once
// The drawing fingertip of one frame: where the index fingertip is and
// whether the hand points (index stretched, the other three folded).
// A plain value type.

#include "platform/media/MediaTime.h"

namespace lanternfly {

struct FingerpaintSample {
  struct Point {
    double x = 0; // normalised image coordinates: x to the right, y upward, 0...1
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
  };

  Point fingertip;
  bool isPointing = false;
  platform::MediaTime pts; // presentation time of the frame the hand came from

  friend bool operator==(const FingerpaintSample&, const FingerpaintSample&) = default;
};

} // namespace lanternfly
